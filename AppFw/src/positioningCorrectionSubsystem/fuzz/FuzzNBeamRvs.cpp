// libFuzzer target: bytes from the laser sensor's port through the aid's intake (framing, message
// filter, NB and NR handlers, the client's record intake), then one combination of the client.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "positioningCorrectionSubsystem/nbeam/NBeamEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NBeamEngine* engine = [] {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.mode = true;
        NBeamParams.port = 1;
        NBeamParams.id = 5;
        NBeamParams.cur = 1;
        const double site[3] = {-3737000.0, 3558000.0, 3649000.0};
        for (int i = 0; i < 3; ++i)
            NBeamParams.fixXyz[1][i] = site[i];
        return new NBeamEngine();
    }();
    engine->decodeRvs(PORT_USBH_A, std::string_view(reinterpret_cast<const char*>(data), size));
    Vect3d pos(-3737030.0, 3558040.0, 3649010.0);
    double cov[3][3] = {{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 4e-4}};
    NBeamSol sol;
    engine->nbClient().combine(pos, cov, 0.0, sol, true);
    return 0;
}
