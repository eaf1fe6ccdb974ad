// Checks of recorded GNSS streams shared by the logger tests: the CRC-valid SBF blocks of a log,
// a logger's files joined, and RTKLIB's convbin run on a file with the observation records of its
// RINEX output.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "sbf/Sbf.h"

namespace testsupport {

// The CRC-valid blocks of an SBF stream, in order.
inline std::vector<std::string> validSbfBlocks(const std::string& stream) {
    const std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    std::vector<std::string> blocks;
    for (const auto& piece : sbf::splitStream(bytes)) {
        if (piece.isBlock) blocks.emplace_back(piece.bytes.begin(), piece.bytes.end());
    }
    return blocks;
}

// The files of a folder joined in name order (the names carry the date and a counter).
inline std::string joinedFiles(const std::string& folder, std::size_t* count = nullptr) {
    std::vector<std::string> names;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.is_regular_file()) names.push_back(e.path());
        }
    }
    std::sort(names.begin(), names.end());
    if (count) *count = names.size();
    std::string all;
    for (const auto& n : names) all += testsupport::readFile(n);
    return all;
}

// Runs convbin on `input` into a RINEX 3.04 observation file (`options` name the input format and
// what it needs, as "-r", "sbf"); its exit status, or -1 when it did not end within a minute.
inline int convbinObs(const std::string& program, const std::vector<std::string>& options, const std::string& input,
                      const std::string& obsFile, const std::string& workDir) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-v", "3.04", "-od", "-os", "-o", obsFile, input});
    ChildProcess convbin(argv, {}, workDir);
    return convbin.wait(std::chrono::minutes(1)).value_or(-1);
}

// A RINEX file's records after its header.
inline std::string rinexBody(const std::string& text) {
    const auto label = text.find("END OF HEADER");
    const auto end = label == std::string::npos ? label : text.find('\n', label);
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The epochs of a RINEX 3 observation body.
inline std::size_t rinexEpochCount(const std::string& body) {
    std::size_t n = body.rfind('>', 0) == 0 ? 1 : 0;
    for (auto at = body.find("\n>"); at != std::string::npos; at = body.find("\n>", at + 2)) ++n;
    return n;
}

// convbin with `options` on `bytes` gives the observation records of the reference RINEX file,
// which has `epochs` epochs. Without convbin it says so, and fails under CI=true.
inline void expectConvbinGives(const std::string& bytes, const std::vector<std::string>& options,
                               const std::string& referenceFile, std::size_t epochs, const std::string& workDir) {
    const std::string convbin = findProgram("convbin");
    if (convbin.empty()) {
        if (runningInCi()) FAIL() << "convbin not found on PATH while CI=true";
        std::cout << "convbin not found on PATH: the conversion is not checked\n";
        return;
    }
    const std::string expected = rinexBody(readFile(referenceFile));
    ASSERT_EQ(rinexEpochCount(expected), epochs) << referenceFile;
    const std::string input = workDir + "/convbin-input.bin", obs = workDir + "/convbin-output.obs";
    writeFile(input, bytes);
    ASSERT_EQ(convbinObs(convbin, options, input, obs, workDir), 0);
    EXPECT_TRUE(rinexBody(readFile(obs)) == expected) << "the observation records of " << referenceFile;
}

}  // namespace testsupport
