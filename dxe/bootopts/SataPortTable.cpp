// Build-time data of this board: its two SATA controllers. The first runs
// ports 0-3 as two IDE channels in legacy mode; ports 4 and 5 are reached
// through AHCI only, or as the second controller's IDE channel.
#include "dxe/bootopts/SataPortTable.h"

namespace {

constexpr SataPort kMainPorts[] = {
    {0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, kNoAtaChannel, kNoAtaChannel}, {5, kNoAtaChannel, kNoAtaChannel},
};
constexpr SataPort kSecondPorts[] = {{4, 0, 0}, {5, 1, 0}};

}  // namespace

const SataController SataPortTable[] = {
    {0x13, 0, kMainPorts, sizeof(kMainPorts) / sizeof(kMainPorts[0])},
    {0x13, 5, kSecondPorts, sizeof(kSecondPorts) / sizeof(kSecondPorts[0])},
};
const UINTN SataPortTableCount = sizeof(SataPortTable) / sizeof(SataPortTable[0]);
