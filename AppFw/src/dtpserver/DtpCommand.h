#pragma once

#include <string>

// The first line a client sends the data-transfer server: kind (1 put, 2 get), file name, block
// size, time-out in seconds (0: high-speed mode), start offset and two reals the server passes by.
std::string CreateGetCommand(const std::string& fileName, unsigned blockSize, unsigned timeout,
                             unsigned offset, double first, double second);
std::string CreatePutCommand(const std::string& fileName, unsigned blockSize, unsigned timeout,
                             unsigned offset, double first, double second);

// The largest block a transfer may use: the server holds one block per transfer.
constexpr unsigned kMaxTransferBlockSize = 1u << 20;
