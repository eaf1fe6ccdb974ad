#include "forms/Service.h"

#include "util/Validation.h"

namespace orvelle::forms {

AssemblySerialN::AssemblySerialN() {
    current.name("currentAssemblySN");
    current.id("cfg_current_assembly_sn");
    current.message("Current Assembly SN");
    current.attributes("size=\"32\" readonly=\"readonly\" style='background-color:#F5F5F5;'");
    next.name("newAssemblySN");
    next.id("cfg_new_assembly_sn");
    next.message("New Assembly SN");
    next.attributes("size=\"32\"");
    util::validation::Length(next, 10, 30);
    button.name("btnASN");
    button.id("btn_asn");
    button.value("Save");
    add(current);
    add(next);
    add(button);
}

}  // namespace orvelle::forms
