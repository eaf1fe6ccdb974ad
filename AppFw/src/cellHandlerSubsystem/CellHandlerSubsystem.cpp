#include "cellHandlerSubsystem/CellHandlerSubsystem.h"

CellHandlerSubsystem::CellHandlerSubsystem() = default;

const char* CellHandlerSubsystem::name() const { return "CellHandlerSubsystem"; }

void CellHandlerSubsystem::initialize(Poco::Util::Application&) {}

void CellHandlerSubsystem::uninitialize() {}
