#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Small file queries. Status queries answer false, 0 or empty for a file they cannot examine.
namespace zek::fs {

// One directory entry as browse hands it out.
class entry {
public:
    enum type_t : int {
        dir_e = 1,
        regular_e = 2,
        symlink_e = 4,
        socket_e = 8,
        any_e = 15,
    };

    // One single kind only; any other value (any_e and combined masks too) throws out_of_range.
    virtual bool is(type_t t) const = 0;
    virtual std::string name() const = 0;
    virtual ~entry() = default;
};

// Returns false to end the walk.
using itr_fnc = std::function<bool(const entry&)>;

// Hands every entry of the folder to `fnc`; callers pick the kinds they want with entry::is
// (`filter` is not applied). A folder that cannot be read throws filesystem_error.
void browse(std::filesystem::path pth, int filter, const itr_fnc& fnc, bool rcrs);

bool exists(const std::string& path);
std::size_t size(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// Modification time in seconds since 1970; 0 when the file cannot be examined.
std::time_t last_write_time(const std::filesystem::path& path);
std::filesystem::path absolute(const std::filesystem::path& p);
std::filesystem::copy_options copy_option_overwrite();

// The readers take a regular file only and never wait on what stands at the name (a FIFO, a
// device); in a folder other accounts can write, only a file of ours and of that one name.
// The first line of the file's first `limit` bytes, trimmed; empty when the file cannot be read.
std::string readline(const std::string& path, std::size_t limit = 65536);
// The lines of the file's first `limit` bytes.
std::vector<std::string> readlines(const std::string& path, std::size_t limit = 1u << 20);
// The whole file; empty when it cannot be read or holds more than max_bytes.
std::vector<std::uint8_t> read_file(const std::string& path, std::size_t max_bytes = 16u << 20);

// A fresh random version-4 UUID text (36 characters), never a guessable name; empty when the
// random source fails. `tmpl` is not used.
std::string uniq_file_name(const std::string& tmpl);
// The system's temporary folder joined with uniq_file_name.
std::string temp_file_path(const std::string& tmpl);
// Name of a new data file in `dirpath`: prefix, month, day, hour letter (a-x), then a counter
// 000-999 when taken; empty when all are taken. Only the file name is returned.
std::string genZEKfilename(const std::string& dirpath, const std::string& prefix);

// A folder of one run of a program, found again by the next run when this one was killed: a new
// folder (mode 0700, never through a link) made from `tmpl`, which ends in "XXXXXX", held for as
// long as `lock` is open (an exclusive lock on the folder itself, which ends with the process
// however it ends; the descriptor is not inherited by programs it starts). Its path, or empty when
// none could be made.
std::string make_held_folder(const std::string& tmpl, int& lock);
// Removes, with all they hold, the folders in `parent` whose names begin with `prefix` and that no
// running process holds (make_held_folder): what killed runs left. Files and links of such names
// are left alone. The removed paths; `held`, when given, gets how many such folders are held.
std::vector<std::string> remove_unheld_folders(const std::string& parent, const std::string& prefix,
                                               std::size_t* held = nullptr);

}  // namespace zek::fs
