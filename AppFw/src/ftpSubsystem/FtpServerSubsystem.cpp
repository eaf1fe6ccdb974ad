/*
 * A subsystem that reports its name and does nothing when initialized or uninitialized.
 */
#include "ftpSubsystem/FtpServerSubsystem.h"

FtpServerSubsystem::FtpServerSubsystem() = default;

const char* FtpServerSubsystem::name() const { return "FtpServerSubsystem"; }

void FtpServerSubsystem::initialize(Poco::Util::Application&) {}

void FtpServerSubsystem::uninitialize() {}
