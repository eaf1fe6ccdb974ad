#include "Stm32.h"

// Product ids, memory maps and page sizes as ST publishes them for the system-memory bootloader
// (its bootloader application note) and the families' reference manuals. Only the rows marked
// checked have had their values compared with that source; a chip of another row is identified
// but neither erased nor written. RAM starts above what
// the bootloader itself uses; sectored families count in 16 KiB (32 KiB, 128 KiB) pages.
namespace quor::stm32 {
namespace {

constexpr std::uint32_t K = 1024;
constexpr std::uint32_t kFlash = 0x08000000;
// Option bytes and system memory of the F0, F1 and F3 families.
constexpr std::uint32_t kF1Option = 0x1FFFF800, kF1OptionEnd = 0x1FFFF80F;
// F2 and F4.
constexpr std::uint32_t kF4Option = 0x1FFFC000, kF4OptionEnd = 0x1FFFC00F;
constexpr std::uint32_t kF4System = 0x1FFF0000, kF4SystemEnd = 0x1FFF7800;
// F7.
constexpr std::uint32_t kF7Option = 0x1FFF0000, kF7OptionEnd = 0x1FFF001F;
constexpr std::uint32_t kF7System = 0x1FF00000, kF7SystemEnd = 0x1FF0EDC0;
// L0 and L1.
constexpr std::uint32_t kL0Option = 0x1FF80000, kL0OptionEnd = 0x1FF8001F;
constexpr std::uint32_t kL1OptionBigEnd = 0x1FF8009F;
constexpr std::uint32_t kLSystem = 0x1FF00000;
// L4.
constexpr std::uint32_t kL4Option = 0x1FFF7800, kL4OptionEnd = 0x1FFF780F, kL4DualOptionEnd = 0x1FFFF80F;
constexpr std::uint32_t kL4System = 0x1FFF0000, kL4SystemEnd = 0x1FFF7000;

const std::vector<Stm32Device> kDevices{
    // F0
    {0x440, "STM32F030x8/F05xxx", 0x20000800, 0x20002000, kFlash, kFlash + 64 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFEC00, 0x1FFFF800, 0, true},
    {0x444, "STM32F03xx4/6", 0x20000800, 0x20001000, kFlash, kFlash + 32 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFEC00, 0x1FFFF800, 0, false},
    {0x442, "STM32F030xC/F09xxx", 0x20001800, 0x20008000, kFlash, kFlash + 256 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFC800, 0x1FFFF800, kResetByOptionLoad, true},
    {0x445, "STM32F04xxx/F070x6", 0x20000800, 0x20001800, kFlash, kFlash + 32 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFC400, 0x1FFFF800, 0, false},
    {0x448, "STM32F070xB/F071xx/F072xx", 0x20001800, 0x20004000, kFlash, kFlash + 128 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFC800, 0x1FFFF800, 0, false},
    // F1
    {0x412, "STM32F10xxx Low-density", 0x20000200, 0x20002800, kFlash, kFlash + 32 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x410, "STM32F10xxx Medium-density", 0x20000200, 0x20005000, kFlash, kFlash + 128 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x414, "STM32F10xxx High-density", 0x20000200, 0x20010000, kFlash, kFlash + 512 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x420, "STM32F10xxx Medium-density VL", 0x20000200, 0x20002000, kFlash, kFlash + 128 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x428, "STM32F10xxx High-density VL", 0x20000200, 0x20008000, kFlash, kFlash + 512 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x418, "STM32F105xx/F107xx", 0x20001000, 0x20010000, kFlash, kFlash + 256 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFB000, 0x1FFFF800, 0, false},
    {0x430, "STM32F10xxx XL-density", 0x20000800, 0x20018000, kFlash, kFlash + 1024 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFE000, 0x1FFFF800, 0, false},
    // F2
    {0x411, "STM32F2xxxx", 0x20002000, 0x20020000, kFlash, kFlash + 1024 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    // F3
    {0x432, "STM32F373xx/F378xx", 0x20001400, 0x20008000, kFlash, kFlash + 256 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFD800, 0x1FFFF800, 0, false},
    {0x422, "STM32F302xB(C)/F303xB(C)/F358xx", 0x20001400, 0x2000A000, kFlash, kFlash + 256 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFD800, 0x1FFFF800, 0, false},
    {0x439, "STM32F301xx/F302x4(6/8)/F318xx", 0x20001800, 0x20004000, kFlash, kFlash + 64 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFD800, 0x1FFFF800, 0, false},
    {0x438, "STM32F303x4(6/8)/F334xx/F328xx", 0x20001800, 0x20003000, kFlash, kFlash + 64 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFD800, 0x1FFFF800, 0, false},
    {0x446, "STM32F302xD(E)/F303xD(E)/F398xx", 0x20001800, 0x20010000, kFlash, kFlash + 512 * K, 2, {2 * K}, kF1Option, kF1OptionEnd, 0x1FFFD800, 0x1FFFF800, 0, false},
    // F4
    {0x413, "STM32F40xxx/41xxx", 0x20003000, 0x20020000, kFlash, kFlash + 1024 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, true},
    {0x419, "STM32F42xxx/43xxx", 0x20003000, 0x20030000, kFlash, kFlash + 2048 * K, 1, {16 * K}, 0x1FFEC000, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x423, "STM32F401xB(C)", 0x20003000, 0x20010000, kFlash, kFlash + 256 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x433, "STM32F401xD(E)", 0x20003000, 0x20018000, kFlash, kFlash + 512 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x458, "STM32F410xx", 0x20003000, 0x20008000, kFlash, kFlash + 128 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x431, "STM32F411xx", 0x20003000, 0x20020000, kFlash, kFlash + 512 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x441, "STM32F412xx", 0x20003000, 0x20040000, kFlash, kFlash + 1024 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x421, "STM32F446xx", 0x20003000, 0x20020000, kFlash, kFlash + 512 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x434, "STM32F469xx/479xx", 0x20003000, 0x20060000, kFlash, kFlash + 2048 * K, 1, {16 * K}, 0x1FFEC000, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    {0x463, "STM32F413xx/423xx", 0x20003000, 0x20050000, kFlash, kFlash + 1536 * K, 1, {16 * K}, kF4Option, kF4OptionEnd, kF4System, kF4SystemEnd, 0, false},
    // F7
    {0x452, "STM32F72xxx/73xxx", 0x20004000, 0x20040000, kFlash, kFlash + 512 * K, 1, {16 * K}, kF7Option, kF7OptionEnd, kF7System, kF7SystemEnd, 0, false},
    {0x449, "STM32F74xxx/75xxx", 0x20004000, 0x20050000, kFlash, kFlash + 1024 * K, 1, {32 * K}, kF7Option, kF7OptionEnd, kF7System, kF7SystemEnd, 0, false},
    {0x451, "STM32F76xxx/77xxx", 0x20004000, 0x20080000, kFlash, kFlash + 2048 * K, 1, {32 * K}, kF7Option, kF7OptionEnd, kF7System, kF7SystemEnd, 0, false},
    // H7: option bytes are not in the memory map
    {0x450, "STM32H74xxx/75xxx", 0x20004100, 0x20020000, kFlash, kFlash + 2048 * K, 1, {128 * K}, 0, 0, 0x1FF00000, 0x1FF1E800, 0, false},
    // L0
    {0x457, "STM32L01xxx/02xxx", 0x20000400, 0x20000800, kFlash, kFlash + 16 * K, 32, {128}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF01000, kNoMassErase, false},
    {0x425, "STM32L031xx/041xx", 0x20001000, 0x20002000, kFlash, kFlash + 32 * K, 32, {128}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF01000, kNoMassErase, false},
    {0x417, "STM32L05xxx/06xxx", 0x20001000, 0x20002000, kFlash, kFlash + 64 * K, 32, {128}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF01000, kNoMassErase, true},
    {0x447, "STM32L07xxx/08xxx", 0x20002000, 0x20005000, kFlash, kFlash + 192 * K, 32, {128}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF02000, kNoMassErase, false},
    // L1
    {0x416, "STM32L1xxx6(8/B)", 0x20000800, 0x20004000, kFlash, kFlash + 128 * K, 16, {256}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF01000, kNoMassErase, false},
    {0x429, "STM32L1xxx6(8/B)A", 0x20001000, 0x20008000, kFlash, kFlash + 128 * K, 16, {256}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF01000, kNoMassErase, false},
    {0x427, "STM32L1xxxC", 0x20001000, 0x20008000, kFlash, kFlash + 256 * K, 16, {256}, kL0Option, kL0OptionEnd, kLSystem, 0x1FF02000, kNoMassErase, false},
    {0x436, "STM32L1xxxD", 0x20001000, 0x2000C000, kFlash, kFlash + 384 * K, 16, {256}, kL0Option, kL1OptionBigEnd, kLSystem, 0x1FF02000, kNoMassErase, false},
    {0x437, "STM32L1xxxE", 0x20001000, 0x20014000, kFlash, kFlash + 512 * K, 16, {256}, kL0Option, kL1OptionBigEnd, kLSystem, 0x1FF02000, kNoMassErase, false},
    // L4
    {0x435, "STM32L43xxx/44xxx", 0x20003100, 0x2000C000, kFlash, kFlash + 256 * K, 1, {2 * K}, kL4Option, kL4OptionEnd, kL4System, kL4SystemEnd, 0, false},
    {0x462, "STM32L45xxx/46xxx", 0x20003100, 0x20020000, kFlash, kFlash + 512 * K, 1, {2 * K}, kL4Option, kL4OptionEnd, kL4System, kL4SystemEnd, kResetWithPempty, true},
    {0x415, "STM32L47xxx/48xxx", 0x20003100, 0x20018000, kFlash, kFlash + 1024 * K, 1, {2 * K}, kL4Option, kL4DualOptionEnd, kL4System, kL4SystemEnd, 0, false},
    {0x461, "STM32L496xx/4A6xx", 0x20003100, 0x20040000, kFlash, kFlash + 1024 * K, 1, {2 * K}, kL4Option, kL4DualOptionEnd, kL4System, kL4SystemEnd, 0, false},
    // Other lines
    {0x641, "Medium_Density PL", 0x20000200, 0x20005000, kFlash, kFlash + 128 * K, 4, {1 * K}, kF1Option, kF1OptionEnd, 0x1FFFF000, 0x1FFFF800, 0, false},
    {0x9a8, "STM32W-128K", 0x20000200, 0x20002000, kFlash, kFlash + 128 * K, 1, {1 * K}, 0x08040800, 0x0804080F, 0x08040000, 0x08040800, 0, false},
    {0x9b0, "STM32W-256K", 0x20000200, 0x20004000, kFlash, kFlash + 256 * K, 1, {2 * K}, 0x08040800, 0x0804080F, 0x08040000, 0x08040800, 0, false},
};

}  // namespace

const std::vector<Stm32Device>& deviceTable() { return kDevices; }

const Stm32Device* findDevice(std::uint16_t id) {
    for (const auto& device : kDevices) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

std::uint32_t pagesCovering(const Stm32Device& device, std::uint32_t size) {
    if (size > device.flashEnd - device.flashStart) {
        return 0;
    }
    std::uint32_t pages = 0;
    std::uint64_t covered = 0;
    std::size_t index = 0;
    while (covered < size) {
        covered += device.pageSizes[index];
        if (index + 1 < device.pageSizes.size()) {
            ++index;
        }
        ++pages;
    }
    return pages;
}

}  // namespace quor::stm32
