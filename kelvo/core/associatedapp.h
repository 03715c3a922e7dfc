// Opening a document with the program that the user's desktop associates with it, or running
// a program the settings name. These run on the main thread (the type lookup and the boxes
// belong to it); other threads ask the application to run them there.
//
// A document is never run as a program: a file without an extension, or one with an
// executable extension, is handed to the desktop's handler when it is plain data and refused
// when it is executable. Only a program given arguments (a viewer the settings name, with the
// document to show) is started as a program.
#pragma once

#include <string>
#include <vector>

// Splits a command line at its program: with the double quotes removed, the first of ".exe ",
// ".com ", ".bat ", ".cmd " (exact case) ends the program (extension kept) and the rest after
// the blank are the arguments; without one the program is the command as given and there are
// no arguments. Always true.
bool SplitCommand(const std::string& command, std::string& program, std::string& arguments);

// The extension of a path's file name (the text after its last dot), in lower case; "" when
// the name has no dot.
std::string CommandExtension(const std::string& program);

// Hands a document (or a web address) to the desktop's handler; true when it started.
bool ShellOpenDocument(const std::string& path);

// Opens the command's document or runs its program (see above). notice is the second line of
// the "not found" messages; empty stands for "Please install a suitable application.".
// folder, when given, is the working folder of a program it starts.
bool OpenWithAssociatedApplication(const std::string& command, const std::string& notice,
                                   const std::string& folder = std::string());

// Starts a program with the given arguments (each one argv entry), in folder when given,
// without a shell and without waiting; true when a process started.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder = std::string());

// A request of the document opener: a program given arguments is started with them (one
// argv entry) when it is an executable file; anything else goes to
// OpenWithAssociatedApplication as one command line. Main thread only.
bool RunAssociatedCommand(const std::string& command, const std::string& arguments,
                          const std::string& folder);
