/*
 * Formats the seven colon-separated fields that parseCommand splits again; the two functions
 * differ only in the leading kind.
 */
#include "dtpserver/DtpCommand.h"

#include <fmt/format.h>

std::string CreateGetCommand(const std::string& fileName, unsigned blockSize, unsigned timeout, unsigned offset,
                             double first, double second) {
    // A ':' in fileName needs no escape, since parseCommand counts the five numbers from the end.
    return fmt::format("{}:{}:{}:{}:{}:{}:{}\r\n", 2u, fileName, blockSize, timeout, offset, first, second);
}

std::string CreatePutCommand(const std::string& fileName, unsigned blockSize, unsigned timeout, unsigned offset,
                             double first, double second) {
    return fmt::format("{}:{}:{}:{}:{}:{}:{}\r\n", 1u, fileName, blockSize, timeout, offset, first, second);
}
