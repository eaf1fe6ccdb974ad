// What calder's own writers leave behind when calder is killed or the power goes mid-write: partial
// uploads ("<name><uuid>.unfinished" in the media folders, the update folder and the certificate
// folder, "upload-<uuid>.mcf" of the radio channel uploads), the whole-file writer's temporaries
// beside the client-address rules, the stores and the certificate pair, and pair folders nothing
// names.
#pragma once

#include <string>
#include <vector>

namespace start_leftovers {

// Removes them (only these name patterns), before any writer of this run has started, and says in
// one log line what went; answers the removed paths.
std::vector<std::string> remove();

}  // namespace start_leftovers
