// The virtual USB host controller: one per attached device. Its device
// object is the client driver's lower device (`NextDeviceObject`); it takes
// IRP_MJ_INTERNAL_DEVICE_CONTROL with IOCTL_INTERNAL_USB_SUBMIT_URB, runs
// the URB against the device, and completes every IRP at DISPATCH_LEVEL
// (the dispatch routine always returns STATUS_PENDING).
//
// - Default-pipe requests (vendor, get-descriptor, set-feature, select-
//   configuration) are served one at a time, in the order they arrived. One
//   sent at PASSIVE_LEVEL while the default pipe is idle runs on the sender's
//   thread, raised to DISPATCH_LEVEL, and completes before IoCallDriver
//   returns, as a real controller's completion may; the others wait for the
//   control thread. A select-configuration reads the configuration
//   descriptor from the device, sends SET_CONFIGURATION (and SET_INTERFACE
//   for an alternate setting other than 0), and fills the interface and pipe
//   records from the device's descriptor, with pipe handles of its own. Each
//   selection makes the previous pipe handles invalid.
// - Bulk and interrupt OUT transfers are served in order on the bulk thread;
//   IN transfers pend in the device until data arrives, and complete on the
//   device's own completion thread when it has one (see UsbDevice), else on
//   the bulk thread, in the order the device completed them. Refused and
//   failed IRPs complete on the bulk thread.
// - Any IRP still waiting here can be cancelled with IoCancelIrp and then
//   completes with STATUS_CANCELLED; an IN transfer cancelled just as its
//   data arrives completes once, with one or the other. A transfer already
//   running in the device (a control or OUT transfer) finishes first.
// - A malformed URB, an unknown function or control code, a stale pipe
//   handle, or a transfer on a pipe of the wrong type or direction completes
//   with STATUS_INVALID_PARAMETER (STATUS_INVALID_DEVICE_REQUEST for another
//   control code) and never reaches the device.
// - SurpriseRemove() ends every waiting and pending transfer, and fails
//   every later one, with STATUS_DEVICE_NOT_CONNECTED and
//   USBD_STATUS_DEVICE_GONE (see usb_status.h for the other outcomes).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/device_object.h"
#include "platform/kernel/irp.h"
#include "platform/usb/transfer_event.h"
#include "platform/usb/urb.h"
#include "platform/usb/urb_requests.h"
#include "platform/usb/usb_capture.h"
#include "platform/usb_device/usb_device.h"

namespace kd5510::usb {

struct HostControllerOptions {
  std::string name = "usb";  // the device object's name in logs
  uint16_t bus = 1;          // bus number and device address in the capture
  uint8_t deviceAddress = 1;
  UsbCapture* capture = nullptr;  // shared; must outlive the controller
  TransferObserver observer;      // optional; see TransferObserver
};

class UsbHostController {
 public:
  // `device` must outlive the controller.
  explicit UsbHostController(usb_device::UsbDevice& device, HostControllerOptions options = {});
  // Surprise-removes the device if that has not happened, waits until every
  // IRP handed to the controller has been completed, and stops its threads.
  // Call it at PASSIVE_LEVEL, from none of the controller's threads, once
  // no client sends any more IRPs; a transfer blocked in the device holds it
  // up until the device answers.
  ~UsbHostController();
  UsbHostController(const UsbHostController&) = delete;
  UsbHostController& operator=(const UsbHostController&) = delete;

  // The client's lower device object. StackSize is 1.
  PDEVICE_OBJECT DeviceObject() { return &device_object_; }

  // The device left the bus. Returns at once; the transfers it ends complete
  // on the controller's threads. Later calls do nothing.
  void SurpriseRemove();
  bool Removed() const;

  // IRPs handed to the controller and not yet completed.
  size_t OutstandingIrps() const;
  // The count drops only after IoCompleteRequest returns, so a client woken
  // by its completion can see it still counted; wait for it to settle.
  // False when IRPs are still outstanding after the timeout.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  enum class Work : uint8_t { Control, BulkOut, In, Finished };
  struct Pipe;
  struct InterfaceToken;
  struct Transfer;

  static NTSTATUS DispatchInternalControl(PDEVICE_OBJECT device, PIRP irp);
  static VOID CancelQueued(PDEVICE_OBJECT device, PIRP irp);
  static VOID CancelPendingIn(PDEVICE_OBJECT device, PIRP irp);

  NTSTATUS Submit(PIRP irp);
  void SubmitBulk(Transfer* transfer);
  void StartIn(Transfer* transfer);
  bool RunControlHere(Transfer* transfer);
  bool RunBulkOutHere(Transfer* transfer);
  void QueueCancellable(Transfer* transfer, std::deque<Transfer*>* queue);
  bool LockAgainstCancel(Transfer* transfer, KIRQL* irql);
  void FailLater(Transfer* transfer, NTSTATUS status, USBD_STATUS usbdStatus);
  void OnInDone(Transfer* transfer, usb_device::UsbResult result);
  void PushBulkLocked(Transfer* transfer);
  void PushInLocked(Transfer* transfer);
  void PushFinishedLocked(Transfer* transfer, NTSTATUS status, USBD_STATUS usbdStatus);
  bool ClaimLocked(Transfer* transfer);
  bool FindPipe(USBD_PIPE_HANDLE handle, Pipe* pipe) const;

  void ControlLoop();
  void BulkLoop();
  void RunControl(Transfer* transfer);
  void RunSelectConfiguration(Transfer* transfer);
  void RunBulkOut(Transfer* transfer);
  bool FinishInLocked(Transfer* transfer);
  void EmitInCompletion(const Transfer* transfer);
  static BusTransfer BusOf(const Transfer& transfer);
  void Complete(Transfer* transfer);
  void CompleteIrp(Transfer* transfer);
  void DropOutstandingLocked();

  usb_device::UsbResult ControlOnBus(const UsbSetupPacket& setup, uint8_t* data);
  uint64_t NextTransferId();
  void Emit(const TransferEvent& event);

  usb_device::UsbDevice& device_;
  const HostControllerOptions options_;
  DRIVER_OBJECT driver_object_{};
  DEVICE_OBJECT device_object_{};

  mutable std::mutex mutex_;
  std::condition_variable control_ready_;
  std::condition_variable bulk_ready_;
  mutable std::condition_variable idle_;
  std::deque<Transfer*> control_queue_;
  std::deque<Transfer*> bulk_queue_;
  std::vector<Transfer*> pending_in_;
  // Every pipe and interface handed out, kept until the end so that a
  // stale handle never aliases a new one.
  std::vector<std::unique_ptr<Pipe>> pipes_;
  std::vector<std::unique_ptr<InterfaceToken>> interfaces_;
  size_t outstanding_ = 0;
  // A default-pipe transfer is running (on the control thread or a sender's).
  bool control_busy_ = false;
  // A bulk OUT transfer runs on its sender's thread; the bulk thread waits.
  bool bulk_busy_ = false;
  // IN transfers handed to the bulk thread and not yet completed there: while
  // any are, later ones follow them rather than overtake them.
  size_t ins_on_bulk_thread_ = 0;
  bool removed_ = false;
  bool stopping_ = false;
  UCHAR configuration_token_ = 0;  // its address is the configuration handle

  std::atomic<uint64_t> next_transfer_id_{1};

  std::thread control_thread_;
  std::thread bulk_thread_;
};

}  // namespace kd5510::usb
