// The NDIS 5.0 miniport characteristics record: the version and the handler
// table a miniport hands to NdisMRegisterMiniport. The layout is the 64-bit
// one the miniport interface fixes: two version bytes, a reserved 32-bit
// word, then 22 pointer-sized handler fields in this order (184 bytes).
#pragma once

#include <cstddef>

#include "platform/ndis/ndis_types.h"

// MiniportAdapterContext, here and below, is the miniport's own pointer, registered from its
// initialize handler and handed back unread. TRUE reports that the adapter seems to hang, on which
// NDIS resets it.
typedef BOOLEAN (*W_CHECK_FOR_HANG_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_DISABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_ENABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_HALT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_HANDLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// Takes no adapter context, because the miniport creates that during this call. The miniport picks
// a medium by storing an index below MediumArraySize in SelectedMediumIndex.
// WrapperConfigurationContext is the argument for NdisOpenConfiguration.
typedef NDIS_STATUS (*W_INITIALIZE_HANDLER)(PNDIS_STATUS OpenErrorStatus,
                                            PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                                            UINT MediumArraySize,
                                            NDIS_HANDLE MiniportAdapterHandle,
                                            NDIS_HANDLE WrapperConfigurationContext);
// Two answers come back through pointers: whether this adapter raised the interrupt, which matters
// on a shared line, and whether HandleInterruptHandler should run afterwards to do the longer
// work.
typedef VOID (*W_ISR_HANDLER)(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
                              NDIS_HANDLE MiniportAdapterContext);
typedef NDIS_STATUS (*W_QUERY_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                   PVOID InformationBuffer,
                                                   ULONG InformationBufferLength,
                                                   PULONG BytesWritten, PULONG BytesNeeded);
typedef NDIS_STATUS (*W_RECONFIGURE_HANDLER)(PNDIS_STATUS OpenErrorStatus,
                                             NDIS_HANDLE MiniportAdapterContext,
                                             NDIS_HANDLE WrapperConfigurationContext);
// Setting AddressingReset to TRUE asks NDIS to send the packet filter and address lists again,
// since the reset lost them.
typedef NDIS_STATUS (*W_RESET_HANDLER)(PBOOLEAN AddressingReset,
                                       NDIS_HANDLE MiniportAdapterContext);
// NDIS_STATUS_PENDING keeps Packet with the miniport until it reports completion; a final status
// hands it back at once.
typedef NDIS_STATUS (*W_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet,
                                      UINT Flags);
typedef NDIS_STATUS (*W_SET_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                 PVOID InformationBuffer,
                                                 ULONG InformationBufferLength, PULONG BytesRead,
                                                 PULONG BytesNeeded);
// Packet is the destination here. ByteOffset and BytesToTransfer choose the part of the received
// frame to copy, and MiniportReceiveContext is the value the miniport gave when it indicated that
// frame.
typedef NDIS_STATUS (*W_TRANSFER_DATA_HANDLER)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                               NDIS_HANDLE MiniportAdapterContext,
                                               NDIS_HANDLE MiniportReceiveContext,
                                               UINT ByteOffset, UINT BytesToTransfer);
typedef VOID (*W_RETURN_PACKET_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
typedef VOID (*W_SEND_PACKETS_HANDLER)(NDIS_HANDLE MiniportAdapterContext,
                                       PPNDIS_PACKET PacketArray, UINT NumberOfPackets);
// Ends an asynchronous shared memory allocation; Context is the value given with the request, and
// a null VirtualAddress means that it failed.
typedef VOID (*W_ALLOCATE_COMPLETE_HANDLER)(NDIS_HANDLE MiniportAdapterContext,
                                            PVOID VirtualAddress,
                                            PNDIS_PHYSICAL_ADDRESS PhysicalAddress, ULONG Length,
                                            PVOID Context);
// The connection-oriented handlers are never set by a connectionless
// miniport and never called by this layer; they keep their slots only.
typedef VOID (*W_CO_HANDLER)();

// The field order is a binary contract: a field moved, inserted or resized shifts the handlers
// after it, and calls would then go through the wrong slot.
struct NDIS50_MINIPORT_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  // The two version bytes end at 2, and alignment puts this 4-byte field at 4, so the handlers
  // start at 8.
  UINT Reserved;
  W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
  W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
  W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
  W_HALT_HANDLER HaltHandler;
  W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
  W_INITIALIZE_HANDLER InitializeHandler;
  W_ISR_HANDLER ISRHandler;
  W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
  W_RECONFIGURE_HANDLER ReconfigureHandler;
  W_RESET_HANDLER ResetHandler;
  W_SEND_HANDLER SendHandler;
  W_SET_INFORMATION_HANDLER SetInformationHandler;
  W_TRANSFER_DATA_HANDLER TransferDataHandler;
  // Added in version 4.0.
  W_RETURN_PACKET_HANDLER ReturnPacketHandler;
  W_SEND_PACKETS_HANDLER SendPacketsHandler;
  W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
  // Added in version 5.0: the connection-oriented handlers.
  W_CO_HANDLER CoCreateVcHandler;
  W_CO_HANDLER CoDeleteVcHandler;
  W_CO_HANDLER CoActivateVcHandler;
  W_CO_HANDLER CoDeactivateVcHandler;
  W_CO_HANDLER CoSendPacketsHandler;
  W_CO_HANDLER CoRequestHandler;
};
typedef NDIS50_MINIPORT_CHARACTERISTICS NDIS_MINIPORT_CHARACTERISTICS;
typedef NDIS_MINIPORT_CHARACTERISTICS* PNDIS_MINIPORT_CHARACTERISTICS;

// 22 handlers of 8 bytes follow the 8-byte head: 8 + 22 * 8 = 184. A build with pointers of
// another size stops here.
static_assert(sizeof(NDIS50_MINIPORT_CHARACTERISTICS) == 184);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, MinorNdisVersion) == 1);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, CheckForHangHandler) == 8);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, HaltHandler) == 32);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, InitializeHandler) == 48);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, QueryInformationHandler) == 64);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, ResetHandler) == 80);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, SendHandler) == 88);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, SetInformationHandler) == 96);
// The fourteenth handler: 8 + 13 * 8 = 112, which is also where the handlers older than version
// 4.0 end.
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, ReturnPacketHandler) == 112);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, SendPacketsHandler) == 120);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, AllocateCompleteHandler) == 128);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, CoCreateVcHandler) == 136);
static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, CoRequestHandler) == 176);
