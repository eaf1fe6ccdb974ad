#pragma once

#include <memory>
#include <vector>

class SbfConverter;

// The receiver's SBF converters, constructed in the order in which they are subscribed and so
// observe each block type. The SBF subsystem and the log benchmarks both take the list from here,
// so that a benchmark cannot run fewer or other converters than the receiver.
std::vector<std::unique_ptr<SbfConverter>> makeSbfConverterList();
