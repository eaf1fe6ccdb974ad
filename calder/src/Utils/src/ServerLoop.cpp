/*
 * Keeps servers running and notices when one ends. runHandlers goes on serving an io_context after
 * a handler throws, while ServerThread runs a body on its own thread and calls back if that body
 * ends before stopping was called.
 */
#include "ServerLoop.h"

#include <exception>

#include "StretchLog.h"
#include "logger/log.h"

namespace zek::calder {

void runHandlers(boost::asio::io_context& io, const char* server) {
    for (;;) {
        try {
            // An exception from a handler leaves run() without stopping the context, so it can be
            // called again without a restart. A normal return means it was stopped or has no work
            // left.
            io.run();
            return;
        } catch (const std::exception& e) {
            // A client may repeat the request that failed at will.
            CALDER_STRETCH_LOG(error_l, "[Ex] {} in the {}; its request is dropped, the server goes on",
                               e.what(), server);
        } catch (...) {
            CALDER_STRETCH_LOG(error_l, "[Ex] unknown in the {}; its request is dropped, the server goes on",
                               server);
        }
    }
}

ServerThread::ServerThread(std::string name, std::function<void()> body, Ended ended) {
    // The thread holds its own copy of the m_stopping pointer and not this, so the object can be
    // moved while the thread runs.
    m_thread = std::thread([stopping = m_stopping, name = std::move(name), body = std::move(body),
                            ended = std::move(ended)] {
        std::string why = "it returned";
        try {
            body();
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown exception";
        }
        // An end that was asked for is not reported, so stopping has to be called before the body
        // is made to return.
        if (stopping->load()) {
            return;
        }
        zek::log::error(ZEK_LOG_LOC, "The {} ended ({}); calder ends so that it is started again", name, why);
        if (ended) {
            // Runs on the server's own thread and outside the try, so an exception from here would
            // end the process.
            ended(name + ": " + why);
        }
    });
}

ServerThread::~ServerThread() {
    // The flag only silences the report; it does not interrupt the body. join waits until the body
    // returns by itself.
    stopping();
    join();
}

void ServerThread::stopping() {
    // A moved-from one has nothing to stop.
    if (m_stopping) {
        m_stopping->store(true);
    }
}

void ServerThread::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace zek::calder
