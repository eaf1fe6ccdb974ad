#pragma once

#include <functional>
#include <string>

// The program ends itself on a few module faults (a command that cannot be written, an SBF
// queue that only grows). Tests replace the action to see the request instead of a core dump.
namespace mosaic {

using AbortAction = std::function<void(const std::string& reason)>;

// Writes the reason to standard output, waits 10 ms and raises SIGABRT, unless replaced.
void requestProcessAbort(const std::string& reason);
// Replaces the action; an empty function restores the real one. Returns the previous action.
AbortAction setProcessAbortAction(AbortAction action);

}  // namespace mosaic
