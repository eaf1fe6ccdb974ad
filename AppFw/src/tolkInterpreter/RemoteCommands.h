#pragma once

#include "tolkInterpreter/BaseCommand.h"
#include "tolkInterpreter/ReplyFraming.h"

// The command objects of the TOLK verbs. Until the verbs are built each answers "not supported"
// and counts as failed.
namespace tolk::remote {

class unbuilt_command : public base_command {
public:
    using base_command::base_command;
    int execute(TermFeedbackIF&) override {
        error = zek::tolk::ER_NOT_SUPPORTED;
        return error;
    }
};

class set_command : public unbuilt_command {
public:
    using unbuilt_command::unbuilt_command;
};
class print_command : public unbuilt_command {
public:
    print_command(const result_t& r, const std::shared_ptr<session>& s) : unbuilt_command(r, s) {
        always_reply = true;
    }
};
class list_command : public unbuilt_command {
public:
    list_command(const result_t& r, const std::shared_ptr<session>& s) : unbuilt_command(r, s) {
        always_reply = true;
    }
};
class tolk_cmd_emdm_base : public unbuilt_command {
public:
    using unbuilt_command::unbuilt_command;
};
class em_command : public tolk_cmd_emdm_base {
public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
};
class dm_command : public tolk_cmd_emdm_base {
public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
};
class out_command : public tolk_cmd_emdm_base {
public:
    using tolk_cmd_emdm_base::tolk_cmd_emdm_base;
};
#define ZEK_TOLK_UNBUILT(name)                          \
    class name : public unbuilt_command {               \
    public:                                             \
        using unbuilt_command::unbuilt_command;         \
    }
ZEK_TOLK_UNBUILT(create_command);
ZEK_TOLK_UNBUILT(remove_command);
ZEK_TOLK_UNBUILT(init_command);
ZEK_TOLK_UNBUILT(event_command);
ZEK_TOLK_UNBUILT(get_command);
ZEK_TOLK_UNBUILT(put_command);
ZEK_TOLK_UNBUILT(fld_command);
ZEK_TOLK_UNBUILT(copy_command);
ZEK_TOLK_UNBUILT(putopt_command);
ZEK_TOLK_UNBUILT(dscr_command);
ZEK_TOLK_UNBUILT(install_command);
#undef ZEK_TOLK_UNBUILT

}  // namespace tolk::remote
