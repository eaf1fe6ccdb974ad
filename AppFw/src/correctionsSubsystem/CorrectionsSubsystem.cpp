#include "correctionsSubsystem/CorrectionsSubsystem.h"

#include "config/ConfigUtil.h"
#include "correctionsSubsystem/TcpMessageReader.h"

CorrectionsSubsystem::CorrectionsSubsystem() = default;

CorrectionsSubsystem::~CorrectionsSubsystem() = default;

const char* CorrectionsSubsystem::name() const { return "CorrectionsSubsystem"; }

void CorrectionsSubsystem::initialize(Poco::Util::Application&) {
    auto& config = ConfigUtil::getInstance();
    std::string host;
    int port = 0;
    config.getString("mosaic_config.IP", host);
    config.getInt("mosaic_config.CORR_port.number", port);
    _reader.reset();
    _reader = std::make_unique<TcpMessageReader>(host, static_cast<std::uint16_t>(port >= 0 && port <= 65535 ? port : 0),
                                                 _isBlocked);
}

void CorrectionsSubsystem::uninitialize() { _reader.reset(); }

void CorrectionsSubsystem::start() {
    if (_reader) _reader->start();
}

void CorrectionsSubsystem::stop() {
    if (_reader) _reader->stop();
}
