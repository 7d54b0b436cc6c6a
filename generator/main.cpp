// qmt-report: writes the GOST 13109-97 title page and day pages from a settings file.
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/init.h>
#include <cstdio>

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "Failed to initialize the wxWidgets library, aborting.\n");
        return 1;
    }
    static const wxCmdLineEntryDesc desc[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "show this help message", wxCMD_LINE_VAL_NONE,
         wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, "v", "version", "print version", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "q", "quiet", "be quiet", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "settings file", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_MULTIPLE | wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    wxCmdLineParser parser(desc, argc, argv);
    if (parser.Parse() != 0)
        return 0;
    if (parser.Found("v")) {
        std::printf("qmt-report 0.1\n");
        return 0;
    }
    std::fprintf(stderr, "qmt-report: the report generator is not built yet\n");
    return 0;
}
