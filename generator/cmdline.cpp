#include "generator/cmdline.h"

#include "generator/report.h"

#include <cstdio>
#include <vector>
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>

namespace {

const char* const kVersion = "1.3.0";

class GeneratorLog : public wxLog {
public:
    explicit GeneratorLog(std::FILE* stream) : m_stream(stream) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        wxString line = wxDateTime::Now().Format("%H:%M:%S") + ": ";
        if (level == wxLOG_Error || level == wxLOG_FatalError)
            line += "Error: ";
        line += msg + "\n";
        std::fputs(line.utf8_str().data(), m_stream);
        std::fflush(m_stream);
    }

private:
    std::FILE* m_stream;
};

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "show this help message", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "v", "version", "show version", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "q", "quiet", "be quiet", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_PARAM, nullptr, nullptr, "\"input file.xml\"", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_MULTIPLE},
    wxCMD_LINE_DESC_END};

} // namespace

void InstallGeneratorLog(std::FILE* stream)
{
    delete wxLog::SetActiveTarget(new GeneratorLog(stream));
}

void PrintCommandLineInfo(const wxCmdLineParser& parser)
{
    wxString echo = "Command line parsed successfully:\nInput files: ";
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        echo += parser.GetParam(i) + " ";
    if (parser.Found("v"))
        echo += wxString("\nVersion:\t") + kVersion + "\n";
    wxLogMessage("%s", echo);
}

int RunGenerator(int argc, char** argv)
{
    // The arguments are file names: read as UTF-8 whatever the locale says, with any other
    // byte kept as it is, so that a Cyrillic path names its file in the C locale too.
    const wxMBConvUTF8 names(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    // The parser heads its usage text with the name of its first argument: give it the
    // application's name rather than the executable's.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    std::vector<wxString> texts{app ? app->GetAppName() : wxString("console")};
    for (int i = 1; i < argc; ++i)
        texts.emplace_back(argv[i], names);
    std::vector<wxChar*> args;
    for (const wxString& text : texts)
        args.push_back(const_cast<wxChar*>(text.wc_str()));
    wxCmdLineParser parser(kCommandLine, static_cast<int>(args.size()), args.data());
    parser.SetSwitchChars("-");  // "/" begins an absolute path here
    const bool logging = wxLog::EnableLogging(false);
    const int parsed = parser.Parse(false);
    wxLog::EnableLogging(logging);
    if (parsed <= 0)  // parsed, or help requested
        PrintCommandLineInfo(parser);
    if (parsed != 0 || parser.Found("h")) {
        parser.Usage();
        return 0;
    }
    wxFileName settings(parser.GetParam(0));
    settings.Normalize(wxPATH_NORM_ABSOLUTE | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE |
                       wxPATH_NORM_LONG);
    // The Russian conventions the pages need (decimal comma, Windows-1251 texts) are
    // produced directly, so the run does not depend on the system's installed locales.
    // A caller that runs the program learns of a report that was not written completely
    // from the exit code as well as from the missing "ok!".
    return MakeReport(std::string(settings.GetFullPath().mb_str(names))) ? 0 : 1;
}
