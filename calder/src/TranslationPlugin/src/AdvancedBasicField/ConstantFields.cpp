#include "AdvancedBasicField/ConstantFields.h"

#include "Configurator.h"

AdminPassword::AdminPassword() { setName("AdminPassword"); }
DefaultAntenna::DefaultAntenna() { setName("DefaultAntenna"); }
FlashMemoryTotalBytes::FlashMemoryTotalBytes() { setName("FlashMemoryTotalBytes"); }
FlashMemoryAvailBytes::FlashMemoryAvailBytes() { setName("FlashMemoryAvailBytes"); }

void AdminPassword::getRapidJsonValue(TDocument&, TValue& value) { value.SetString(""); }

void DefaultAntenna::getRapidJsonValue(TDocument&, TValue& value) {
    const std::string board = Configurator::instance().get_board_model();
    value.SetString(board.substr(0, 3) == "KVX" ? "ORSKVX5         NONE" : "ZEKSTELLAN_QUOR NONE");
}

void FlashMemoryTotalBytes::getRapidJsonValue(TDocument&, TValue& value) { value.SetDouble(32000000000.0); }
void FlashMemoryAvailBytes::getRapidJsonValue(TDocument&, TValue& value) { value.SetDouble(32000000000.0); }
