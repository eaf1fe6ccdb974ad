/*
 * Brings the radio modem's firmware up to date as one step of a run and returns the received count
 * the run goes on from. updateRadio finds the board's model, counts the images meant for other
 * models as done, writes the fitting image to a private folder and gives it up to three attempts.
 * Each attempt switches GPIO lines, sends a command to the modem's port and then starts the
 * loader, in that order. The loader's output is read in small pieces, which become a percentage,
 * then a byte count, then a progress record. The attempts share one base count, so a repeated
 * attempt adds nothing twice.
 */
#include "RadioUpdate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <toml++/toml.h>

#include "BoardFiles.h"
#include "ItbPackage.h"
#include "Sequence.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace quor {
namespace {

using std::chrono::milliseconds;

constexpr const char* kProgram = "/home/root/application/sbin/radio_update";
constexpr std::string_view kProgressMarker = "progress=";
constexpr std::string_view kSuccess = "Satel modem updated successfully";
// Small reads keep the progress record moving, but they may cut a marker or the success text in
// two; LoaderOutput joins the pieces again.
constexpr std::size_t kChunk = 100;
constexpr std::size_t kProductFileLimit = 64 * 1024;

// Both the lookup of a model's package key and the list of images to skip: updateRadio counts
// every entry but the board's own as done.
const std::map<std::string, std::string>& radioModels() {
    static const std::map<std::string, std::string> models{
        {"SATEL TR9", "info.radio_fw_Satel_TR9"}, {"SATEL TR49", "info.radio_fw_Satel_TR49"},
        {"SATEL TR4+", "info.radio_fw_Satel_TR4+"}, {"SATEL TR3", "info.radio_fw_Satel_TR3"},
        {"SATEL TR4", "info.radio_fw_Satel_TR4"}, {"SATEL TR8", "info.radio_fw_Satel_TR8"},
    };
    return models;
}

// The result of the write is not looked at, so a line whose value file cannot be written does not
// end the attempt.
void setLine(int line, const char* level) {
    writeExisting(platform::rooted("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), level);
}

// The loader's output as a stream: markers cut between reads are found once whole.
class LoaderOutput {
public:
    // Takes a piece; updates the percentage from every whole marker and notes the success text.
    void add(std::string_view piece) {
        _text.append(piece);
        // The success text has 32 characters, so a tail of 31 is enough to find it when it is cut
        // between two pieces. The shorter progress marker fits into the same tail.
        std::size_t keepFrom = _text.size() > kSuccess.size() - 1 ? _text.size() - (kSuccess.size() - 1) : 0;
        if (_text.find(kSuccess) != std::string::npos) {
            _succeeded = true;
        }
        // Markers are taken in the order of the text, so the last whole one wins. One still in the
        // kept tail is read again with the next piece and gives the same value.
        for (std::size_t at = _text.find(kProgressMarker); at != std::string::npos;
             at = _text.find(kProgressMarker, at + 1)) {
            std::size_t end = at + kProgressMarker.size();
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (end < _text.size() && _text[end] >= '0' && _text[end] <= '9') {
                // Held at 1000 so that a long run of digits cannot overflow; anything above 100
                // becomes 100 below.
                value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(_text[end] - '0'), 1000);
                ++end;
                ++digits;
            }
            // With "progress=4" at the end and "5%" in the next piece, the marker is kept and read
            // as 45 next time, not shown as 4 now.
            if (end == _text.size()) {
                // The number may go on in the next piece.
                keepFrom = std::min(keepFrom, at);
                break;
            }
            if (digits > 0) {
                _percent = std::min<std::uint32_t>(value, 100);
            }
        }
        _text.erase(0, keepFrom);
    }
    // The marker at the very end of the output is whole.
    void finish() {
        // add() holds back a number that touches the end of the text. Once no more text is
        // awaited, a closing "progress=100" has to be taken here, or the count would stay at the
        // marker before it.
        const std::size_t at = _text.rfind(kProgressMarker);
        if (at != std::string::npos && at + kProgressMarker.size() < _text.size()) {
            _percent = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(std::strtoul(_text.c_str() + at + kProgressMarker.size(), nullptr, 10)), 100);
        }
    }
    std::uint32_t percent() const { return _percent; }
    bool succeeded() const { return _succeeded; }

private:
    std::string _text;
    std::uint32_t _percent = 0;
    bool _succeeded = false;
};

}  // namespace

std::string radioPackageKey(const std::string& model) {
    const auto it = radioModels().find(model);
    return it != radioModels().end() ? it->second : std::string();
}

// The result is empty for every failure. A missing product file is passed over without a log line,
// while one that cannot be read or parsed, or lacks the entry, is reported.
std::string getRadioModel(AbstractReporter& reporter) {
    const std::string identity = platform::commandRunner().captureProgram({"barcode", "--hwid"}).output;
    const std::string path = platform::rooted("/home/root/config/" + identity + ".toml");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    // The product file is short; anything at its name but a regular file is not read.
    std::string text;
    if (!platform::readRegularFile(path, text, 0, kProductFileLimit)) {
        reporter.report("cannot read " + path + ": " +
                        (errno == EFBIG ? std::string("too large") : platform::openRefusal(errno)));
        return {};
    }
    toml::table document;
    try {
        document = toml::parse(text, path);
    } catch (const toml::parse_error&) {
        reporter.report("cannot parse " + path);
        return {};
    }
    const toml::node* peripheral = document.get("peripheral");
    if (peripheral == nullptr) {
        reporter.report("No peripheral section found");
        return {};
    }
    // A "peripheral" that is no table is treated like one without a "radio" entry.
    const toml::node* radio = peripheral->is_table() ? peripheral->as_table()->get("radio") : nullptr;
    if (radio == nullptr) {
        reporter.report("No peripheral radio section found");
        return {};
    }
    if (!radio->is_string()) {
        reporter.report("section peripheral radiohas no value");
        return {};
    }
    return radio->as_string()->get();
}

// The arguments are a copy, so the changes to file, count and module name stay within this step.
// Without a model, or with "none", the count comes back unchanged: that is no failure, but the
// radio images in the package stay uncounted.
std::int64_t updateRadio(RadioUpdateArgs args) {
    AbstractReporter& log = *args.reporter;
    const std::string model = getRadioModel(log);
    if (model.empty()) {
        log.report("Radio model is empty");
        return args.received;
    }
    if (model == "none") {
        log.report("Radio model is none");
        return args.received;
    }
    // Images for the other models are not installed here: they count as done.
    for (const auto& [other, key] : radioModels()) {
        // On a TR9 board, a package with a 300000-byte TR9 image and a 280000-byte TR4+ image adds
        // 280000 here; the other 300000 come from the loader's progress.
        if (other != model) {
            const auto parts = getItbParts(args.file, key);
            if (!parts.empty()) {
                args.received += parts.front().size;
            }
        }
    }
    const std::string key = radioPackageKey(model);
    if (key.empty()) {
        log.report("unexpected radio model: " + model);
        return -1;
    }
    log.report("Radio model is \"" + model + "\", itb part is \"" + key + "\"");
    const auto parts = getItbParts(args.file, key);
    // A package without an image for this model is no failure: the count returned already holds
    // the other models' images.
    if (parts.empty()) {
        log.report("unable to get radio firmware from itb");
        return args.received;
    }
    // Declared out here so that it outlives all attempts: the loader is given the image by its
    // path.
    PrivateFolder folder;
    std::string error;
    const std::string image = folder.writeFile("radio_fw", parts.front().data, parts.front().size, error);
    if (image.empty()) {
        log.report("cannot write the radio firmware file: " + error);
        return -1;
    }
    // Must be set before the updater is made, which copies the arguments. From here on the file is
    // the image alone, so its size is what the percentage applies to.
    args.file = image;
    args.moduleName = moduleName(key);

    RadioUpdater updater(args);
    const std::string program = platform::rooted(kProgram);
    // A count of 0 marks a failed attempt. The next one starts again with the power cycle, after a
    // pause of a second that a stop cuts short; no pause follows the third.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (stopSignal() != 0) {
            log.report("Radio update stopped: the run stops");
            break;
        }
        const std::uint32_t count = updater.run(program);
        if (count != 0) {
            return count;
        }
        if (attempt < 3) {
            sleepUnlessStopped(milliseconds(1000));
        }
    }
    return -1;
}

// The base is fixed here and never raised, so every attempt counts from the same point.
RadioUpdater::RadioUpdater(const RadioUpdateArgs& args) : _args(args), _base(args.received) {}

std::uint32_t RadioUpdater::countAt(std::uint32_t percent, std::uint32_t size) const {
    // Multiplied in 64 bits, since an image above about 42 MB times 100 no longer fits into 32. A
    // base of 1000 and 40 percent of 250000 bytes give 101000.
    return _base + static_cast<std::uint32_t>(std::uint64_t{percent} * size / 100);
}

void RadioUpdater::powerCycle() {
    const bool third = _args.boardRevision > 1;
    sleepScaled(milliseconds(5000));
    setLine(173, "0");
    sleepScaled(milliseconds(50));
    if (third) {
        setLine(19, "0");
    }
    sleepScaled(milliseconds(50));
    setLine(171, "0");
    sleepScaled(milliseconds(1000));
    setLine(171, "1");
    sleepScaled(milliseconds(50));
    setLine(173, "1");
    sleepScaled(milliseconds(50));
    if (third) {
        setLine(19, "1");
    }
}

// False only when the port does not exist, which ends the attempt. A port that cannot be opened or
// written is logged, and the loader is still tried.
bool RadioUpdater::commandMode() {
    const std::string device = platform::rooted(_args.device);
    std::error_code ec;
    if (!std::filesystem::exists(device, ec)) {
        _args.reporter->report("ERROR: radio modem port " + _args.device + " doesn't exist\n");
        return false;
    }
    // A terminal only: nothing else at the port's name is opened or written.
    const int fd = platform::openDevice(device, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        _args.reporter->report("cannot open radio modem port " + _args.device + ", " +
                               (errno == EINVAL ? std::string("it is no device") : std::strerror(errno)));
        return true;
    }
    constexpr std::string_view command = "SL+++\n";
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        _args.reporter->report("cannot write to radio modem port " + _args.device + ", " + std::strerror(errno));
    }
    ::close(fd);
    return true;
}

std::uint32_t RadioUpdater::run(const std::string& program) {
    AbstractReporter& log = *_args.reporter;
    log.report("Start update Radio, board rev = " + std::to_string(_args.boardRevision));
    powerCycle();
    if (!commandMode()) {
        return 0;
    }
    struct stat st {};
    // If the image cannot be examined, the size is 0 and the count stays at the base whatever the
    // percentage.
    const std::uint32_t size =
        ::stat(_args.file.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_size) : 0;
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) {
        log.report("Cannot launch " + program + ": no such file");
        return 0;
    }
    // Asked again because the power cycle takes seconds in which a stop may have come; past this
    // point the loader is left to run.
    if (stopSignal() != 0) {
        log.report("not started, the run stops: " + program);
        return 0;
    }
    // The device reaches the loader as one word, whatever it holds. It holds the update lock while
    // it writes the modem, also once we are gone.
    auto loader = platform::commandRunner().startPiped({program, platform::rooted(_args.device), _args.file},
                                                       writerLock());
    if (!loader) {
        log.report("Cannot launch " + program);
        return 0;
    }
    sleepScaled(milliseconds(100));
    std::uint32_t count = 0;
    const bool succeeded = follow(loader->outputFd(), size, count);
    // A loader left running must not meet the next attempt's power cycle on the same port.
    loader->end(succeeded ? scaled(milliseconds(2000)) : milliseconds(0));
    // A failed attempt gives up its partial count, though the progress file keeps the highest
    // value it was told.
    return succeeded ? count : 0;
}

bool RadioUpdater::follow(int fd, std::uint32_t size, std::uint32_t& count) {
    AbstractReporter& log = *_args.reporter;
    LoaderOutput output;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit is on silence, not on the whole run: each piece of output starts a new wait of
        // 5 seconds, times the time scale.
        const int ready = ::poll(&p, 1, static_cast<int>(scaled(milliseconds(5000)).count()));
        // A signal, a stop included, only restarts the wait, so a loader that is writing the modem
        // is not abandoned halfway.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            log.report("pipe is closed by remote application\n");
            return false;
        }
        if (ready == 0) {
            log.report("timeout, no data from remote application\n");
            return false;
        }
        char chunk[kChunk];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An output that ends without the success text is a failure, whatever percentage was
        // reached.
        if (n <= 0) {
            // The loader's output ended: what it said last is judged whole.
            output.finish();
            if (output.succeeded()) {
                count = countAt(output.percent(), size);
                log.report(std::string(kSuccess));
                return true;
            }
            log.report("pipe is closed by remote application\n");
            return false;
        }
        const std::string_view piece(chunk, static_cast<std::size_t>(n));
        // The log line stops at the first zero byte, while the parser gets the whole piece.
        log.report(std::string(piece.substr(0, piece.find('\0'))));
        output.add(piece);
        // No further piece is read after the success text, so a number at the very end must be
        // taken now.
        if (output.succeeded()) {
            output.finish();
        }
        count = countAt(output.percent(), size);
        // A repeated attempt starts again at a low percentage, but ProgressFile keeps the highest
        // count, so the shown progress does not fall back.
        if (_args.progress != nullptr) {
            _args.progress->write(count, _args.total, _args.moduleName, "upgrading");
        }
        if (output.succeeded()) {
            log.report(std::string(kSuccess));
            return true;
        }
    }
}

}  // namespace quor
