// Stand-in for the serial firmware loader "fwflash": it programs nothing. It writes the
// arguments it was started with, one per line (its own name first), to the file named by
// QMT_FWFLASH_RECORD, prints progress lines as the loader does and ends with the exit code
// in QMT_FWFLASH_EXIT (0 when unset). With QMT_FWFLASH_MS it takes that long, a line a
// step, as a real write does; with QMT_FWFLASH_GATE it stops after its first progress line
// until the file that names exists (a test then knows that it is writing; after a minute
// it fails). With either it adds "finished" to the record at its end (a loader cut by a
// broken pipe never gets there).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("QMT_FWFLASH_RECORD")) {
        if (FILE* f = std::fopen(record, "w")) {
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    std::string image = "?";
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && std::string(argv[i]) != "mbrtu")
            image = argv[i];
    std::printf("Loading %s\n", image.c_str());
    std::fflush(stdout);
    const char* ms = std::getenv("QMT_FWFLASH_MS");
    const char* gate = std::getenv("QMT_FWFLASH_GATE");
    const int step_ms = ms ? std::atoi(ms) / 4 : 0;
    for (int percent = 0; percent <= 100; percent += 25) {
        if (percent > 0 && step_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
        std::printf("Writing %d%%\n", percent);
        std::fflush(stdout);
        if (percent == 0 && gate) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            struct stat st;
            while (stat(gate, &st) != 0) {
                if (std::chrono::steady_clock::now() > give_up) {
                    std::fprintf(stderr, "Gate %s never opened\n", gate);
                    return 9;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    const char* code = std::getenv("QMT_FWFLASH_EXIT");
    const int exit_code = code ? std::atoi(code) : 0;
    if (exit_code != 0)
        std::fprintf(stderr, "Programming failed (%d)\n", exit_code);
    else
        std::printf("Done\n");
    std::fflush(stdout);
    const char* record = std::getenv("QMT_FWFLASH_RECORD");
    if ((ms || gate) && record) {
        if (FILE* f = std::fopen(record, "a")) {
            std::fprintf(f, "finished\n");
            std::fclose(f);
        }
    }
    return exit_code;
}
