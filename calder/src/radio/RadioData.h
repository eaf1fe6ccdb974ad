// The one front of the three radio command tables: made for a model name, it holds the
// generator of that model (or none) and hands every request to it. Texts carry no line end.
#pragma once

#include <memory>
#include <string>

#include "radio/AlincoXe9030epData.h"
#include "radio/AlincoXe9030pData.h"
#include "radio/RadioTypes.h"
#include "radio/SatelTR489Data.h"

class RadioData {
  public:
    explicit RadioData(const std::string& model);

    const std::string& getModel() const { return model; }

    // The command text of the fitted model for an id (read by its number in the model's family),
    // a kind and the arguments; empty for a model without generator or an id outside its table.
    template <class Id, class... Args>
    std::string generateCmd(Id id, radio::ETypeCmd kind, Args... args) {
        const int n = static_cast<int>(id);
        if (model == "SATELTR489") {
            return satelData ? satelData->genCmd(static_cast<radio::ESatelTR489Cmds>(n), kind, args...)
                             : std::string();
        }
        if (model == "XE9030P" && alincoXe9030pData) {
            return alincoXe9030pData->genCmd(static_cast<radio::EAlincoXe9030pCmds>(n), kind, args...);
        }
        if (model == "XE9030EP" && alincoXe9030epData) {
            return alincoXe9030epData->genCmd(static_cast<radio::EAlincoXe9030epCmds>(n), kind, args...);
        }
        return {};
    }

  private:
    std::string model;
    std::unique_ptr<SatelTR489Data> satelData;
    std::unique_ptr<AlincoXe9030pData> alincoXe9030pData;
    std::unique_ptr<AlincoXe9030epData> alincoXe9030epData;
};
