// qmt-report's program entry, kept out of main.cpp so that the tests run it in-process.
#pragma once

#include <cstdio>
#include <string>

class wxCmdLineParser;

// Logs the echo of the parsed command line: the input files, and the version when asked.
void PrintCommandLineInfo(const wxCmdLineParser& parser);

// Everything main does once the toolkit is up: the command line, the echo and usage
// text, and the report run for the first file parameter. Returns the exit code: 0 after
// the usage text and after a report whose every page was written, 1 otherwise.
int RunGenerator(int argc, char** argv);

// Log lines as "hh:mm:ss: text", errors with "Error: " before the text, on the given stream.
void InstallGeneratorLog(std::FILE* stream);
