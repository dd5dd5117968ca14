// The urlagent program: start-up, the command line, the message loop and the release of
// everything at the end.
#pragma once

#include <string>
#include <vector>

#include "framework/framework.h"

namespace tb::urlagent {

// The program name: the file name of the program file without folder and last extension
// ("urlagent" when nothing is left).
std::string program_name_of(const std::string &programFile);

// What the options of the command line ask for.
enum class Option { None, Version, Usage, Unknown };
Option option_of(int argc, char **argv);

std::string usage_text(const std::string &program);
std::string version_text(const SarvekEnvironment *env);

// The event loop registered with the framework.
int16_t ZMWinModuleEventLoop(SarvekEnvironment *env);
// Shows a text with the error title (stderr and the debug log).
int16_t ZMWinModuleQuickError(SarvekEnvironment *env, const char *text);
// Registers the loop and the quick-error function, then runs ZMMain.
int16_t ZMWinModuleRun(SarvekEnvironment *env);

// Received records go to the module at the index (the event-channel module), and the loop
// waits on the channel's wake-up descriptor; run_agent does this itself.
int16_t attach_channel(int16_t module);
// Test seam: called as a run ends, after the loop took the last received records and just
// before the channel stops taking new ones (null: nothing is called).
void set_before_channel_closes(void (*hook)(SarvekEnvironment *env));

// The whole run; the process exit status: 0 success, 1 a failed start-up, request or loop,
// 2 an unknown option.
int run_agent(int argc, char **argv);

} // namespace tb::urlagent
