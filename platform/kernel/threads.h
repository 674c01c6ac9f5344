// System threads on real threads of the host process. A thread starts at
// PASSIVE_LEVEL and must be back there, holding no lock, when it ends.
#pragma once

#include "platform/kernel/types.h"

typedef VOID KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

// The thread object's type, for ObReferenceObjectByHandle.
extern POBJECT_TYPE* PsThreadType;

// Starts StartRoutine(StartContext) on a new thread and returns a handle to
// it (close it with ZwClose). ObjectAttributes, ProcessHandle and ClientId
// must be null. PASSIVE_LEVEL only.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ACCESS_MASK DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; does not return. A thread whose routine
// returns ends the same way.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

// Gives a referenced pointer to the object behind Handle (a thread object,
// which KeWaitForSingleObject accepts and which is signalled when the thread
// has ended). Drop it with ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, PVOID HandleInformation);
VOID ObDereferenceObject(PVOID Object);
NTSTATUS ZwClose(HANDLE Handle);
