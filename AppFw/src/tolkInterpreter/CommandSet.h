/*
 * Keeps the job command texts as a row of configuration variables, where index n stands for the
 * key ending in _n. The constructor creates the entries, update refreshes them, and the index
 * operator gives read-only access, so changes through this class go by its two methods.
 */
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "jobProgrammingSubsystem/ConfigVar.h"

// The sixteen job command texts under /par/sess/cmds, each refreshed from its key on update.
class CommandSet {
public:
    static constexpr std::string_view kParSessCmd0 = "par.sess.cmds._0";
    static constexpr std::string_view kParSessCmd1 = "par.sess.cmds._1";
    static constexpr std::string_view kParSessCmd2 = "par.sess.cmds._2";
    static constexpr std::string_view kParSessCmd3 = "par.sess.cmds._3";
    static constexpr std::string_view kParSessCmd4 = "par.sess.cmds._4";
    static constexpr std::string_view kParSessCmd5 = "par.sess.cmds._5";
    static constexpr std::string_view kParSessCmd6 = "par.sess.cmds._6";
    static constexpr std::string_view kParSessCmd7 = "par.sess.cmds._7";
    static constexpr std::string_view kParSessCmd8 = "par.sess.cmds._8";
    static constexpr std::string_view kParSessCmd9 = "par.sess.cmds._9";
    static constexpr std::string_view kParSessCmd10 = "par.sess.cmds._10";
    static constexpr std::string_view kParSessCmd11 = "par.sess.cmds._11";
    static constexpr std::string_view kParSessCmd12 = "par.sess.cmds._12";
    static constexpr std::string_view kParSessCmd13 = "par.sess.cmds._13";
    static constexpr std::string_view kParSessCmd14 = "par.sess.cmds._14";
    static constexpr std::string_view kParSessCmd15 = "par.sess.cmds._15";
    // Has to agree with the list of keys in the constructor, which sets the real length of
    // _entries.
    static constexpr std::size_t kSize = 16;

    // The dispatcher is kept by the entries, not registered with.
    explicit CommandSet(ConfigNotificationDispatcher& dispatcher);
    void update();
    void resetToFactoryDefaults();
    // The index is not checked and must be below kSize.
    const ActiveConfigVar<std::string>& operator[](std::size_t index) const { return _entries[index]; }

private:
    // A deque builds its entries in place and does not move them when it grows at the end, so
    // references to them stay valid.
    std::deque<ActiveConfigVar<std::string>> _entries;
};
