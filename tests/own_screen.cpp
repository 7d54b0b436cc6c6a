// A test program's launcher: runs the program (QMT_TEST_PROGRAM) with the arguments it is
// given on an X server of its own whose screen is QMT_SCREEN ("[--wm] WxHxD", see
// scripts/xvfb_screen.sh). ctest lists and runs the program's tests through it, so both
// the listing and each test get that screen, whatever display the suite runs under.
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> words{"bash", QMT_XVFB_SCREEN};
    std::istringstream screen(QMT_SCREEN);
    for (std::string word; screen >> word;)
        words.push_back(word);
    words.emplace_back(QMT_TEST_PROGRAM);
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execvp("bash", args.data());
    std::perror("own_screen: bash");
    return 127;
}
