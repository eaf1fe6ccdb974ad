#pragma once

// Loggers that keep their messages in a memory ring buffer and write it to a file on demand.
class PocoRamLogger {
public:
    // Writes every RAM logger's buffer to its file.
    static void flushAll();
};
