// A stand-in UHF radio on a pty: the slave side (raw, so nothing is echoed or translated) is
// linked at a path, and the radio answers its commands on the master side, each answer ended by
// "\r\n". Knobs for tests: a delay before each answer, silence, answers in two bursts, replies of
// their own for a command, and a record of every byte received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace radiosim {

enum class Model { satel, xe9030p, xe9030ep };

// "satel", "xe9030p", "xe9030ep"; false for any other name.
bool modelByName(const std::string& name, Model& model);

class RadioSim {
  public:
    // Opens the pty and links its slave side at `link` (an old link there is replaced).
    // Throws std::runtime_error when the pty or the link cannot be made.
    RadioSim(Model model, const std::string& link);
    ~RadioSim();
    RadioSim(const RadioSim&) = delete;
    RadioSim& operator=(const RadioSim&) = delete;

    const std::string& slavePath() const { return m_slavePath; }

    void setDelay(std::chrono::milliseconds delay);
    void setSilent(bool silent);
    // Each answer goes out in two writes with this pause between them (0: one write).
    void setSplit(std::chrono::milliseconds gap);
    // The answer to the next `times` lines of this command (without the line end; -1: every
    // one) in place of the model's own; an empty reply is silence, and the line is not heard.
    void setReply(const std::string& command, const std::string& reply, int times = -1);
    // Channels the Satel radio lists (SL$C? and SL$L?<i>).
    void setChannelCount(int count);

    // Every byte received so far, and waiting for a text to have come.
    std::string received() const;
    bool waitReceived(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clearReceived();
    bool commandMode() const;

  private:
    struct Override {
        std::string reply;
        int times = -1;
    };

    void loop();
    void handleBytes(const std::string& bytes);
    std::string answerLine(const std::string& line);
    std::string satel(const std::string& line);
    std::string alinco(const std::string& line);
    void send(const std::string& answer);

    Model m_model;
    std::string m_link;
    std::string m_slavePath;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    std::string m_line;
    bool m_commandMode = false;
    std::chrono::milliseconds m_delay{0};
    std::chrono::milliseconds m_split{0};
    bool m_silent = false;
    int m_channels = 2;
    std::string m_addresses = "0001,0002,0003,0004";
    std::map<std::string, std::string> m_values;
    std::map<std::string, Override> m_overrides;
    std::thread m_thread;
};

}  // namespace radiosim
