#include "driver/miniport/miniport.h"

namespace {

// What a shipping installation of the adapter writes, as string values the
// way an installation's parameter pages store them:
// - the five checksum offloads "3": transmit and receive offered, so the
//   stack can hand checksum work to the chip; it still chooses per protocol;
// - ConnectionType "0": auto-negotiation of every 10/100 mode, the only
//   setting that links with any partner out of the box;
// - FlowControl "3": receive and transmit pause, matching the pause bits the
//   chip always advertises;
// - WakeOnMagicPacket "1": the wake feature the chip offers, armed;
// - WolLinkSpeed "0": link at 10 Mbit/s only while asleep, which saves
//   power and is enough to receive a magic packet.
// VLAN_ID and NetworkAddress are left out: both are optional, and their
// absence means no VLAN and the chip's own (or a generated) address.
constexpr kd5510::ndis::InstallationDefault kDefaults[] = {
    {"TCPChecksumOffloadIPv4", "3"},
    {"UDPChecksumOffloadIPv4", "3"},
    {"TCPChecksumOffloadIPv6", "3"},
    {"UDPChecksumOffloadIPv6", "3"},
    {"IPChecksumOffloadIPv4", "3"},
    {"ConnectionType", "0"},
    {"FlowControl", "3"},
    {"WakeOnMagicPacket", "1"},
    {"WolLinkSpeed", "0"},
};

}  // namespace

kd5510::ndis::InstallationDefaults DriverInstallationDefaults() { return kDefaults; }
