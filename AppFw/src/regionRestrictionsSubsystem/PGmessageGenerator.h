#pragma once

class MsgNotificationManager;

// Builds a "PG" message from a position and hands it straight to a manager's writer, on the
// caller's thread, as if the receiver had produced it.
class PGmessageGenerator {
  public:
    explicit PGmessageGenerator(MsgNotificationManager& manager) : _manager(manager) {}
    // Latitude and longitude in radians, height in metres.
    void publishZekMessage(double latitude, double longitude, double height);

  private:
    MsgNotificationManager& _manager;
};
