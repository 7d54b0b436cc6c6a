// The report run of qmt-report: reads the settings file, computes every survey day from the
// measurement database and writes the day pages "day_<d>.htm" and the title page
// "Page0.htm" from the templates "tbl1.htm" and "Title.htm" of the program folder.
#pragma once

#include <cstdio>
#include <string>

// Folder of the running executable, with a trailing separator.
std::string ProgramFolder();

// Runs the report for the settings file at settings_path (bytes as the system names the
// file), taking the templates from program_folder and writing "ok!\n" to out when every
// page was written. True exactly when "ok!" was written; every failure is logged.
bool MakeReport(const std::string& settings_path, const std::string& program_folder,
                std::FILE* out);
inline bool MakeReport(const std::string& settings_path)
{
    return MakeReport(settings_path, ProgramFolder(), stdout);
}
