// What libusb's outcomes mean on the bus, what an operator is told about a
// device the user may not open, and how an open that fails is sorted: the
// parts no made-up bus can provoke, tested through their seams.
#include <gtest/gtest.h>
#include <libusb.h>

#include "platform/usb/usb_status.h"
#include "platform/usb_libusb/access_report.h"
#include "platform/usb_libusb/libusb_status.h"
#include "platform/usb_libusb/real_device.h"

namespace {

using kd5510::usb_device::UsbStatus;
using kd5510::usb_libusb::OpenFailure;
using kd5510::usb_libusb::RealDevice;

TEST(LibusbStatus, TransferOutcomesReadAsTheVirtualBusReportsThem) {
  // Pairs each libusb outcome with the status expected on the bus. Several outcomes share one
  // status: a timeout and a general error both read as Failed, so a caller can't tell them apart
  // afterwards.
  const struct {
    libusb_transfer_status libusb;
    UsbStatus bus;
  } cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, UsbStatus::Done},
      {LIBUSB_TRANSFER_STALL, UsbStatus::Stall},
      // More data than the buffer holds: the chip model stalls it too.
      {LIBUSB_TRANSFER_OVERFLOW, UsbStatus::Stall},
      {LIBUSB_TRANSFER_CANCELLED, UsbStatus::Cancelled},
      {LIBUSB_TRANSFER_NO_DEVICE, UsbStatus::DeviceGone},
      {LIBUSB_TRANSFER_TIMED_OUT, UsbStatus::Failed},
      {LIBUSB_TRANSFER_ERROR, UsbStatus::Failed},
  };
  for (const auto& c : cases) {
    // The libusb value is added to the message because the loop runs all pairs through one line,
    // and the line alone would not show which pair failed.
    EXPECT_EQ(kd5510::usb_libusb::StatusOfTransfer(c.libusb), c.bus) << c.libusb;
  }
}

TEST(LibusbStatus, CallErrorsReadAsBusOutcomes) {
  // These are return codes of libusb calls, a different set of numbers from the transfer statuses
  // above, so they go through a function of their own. An interrupted call counts as Cancelled,
  // while busy and access errors fall under Failed.
  const struct {
    int libusb;
    UsbStatus bus;
  } cases[] = {
      {LIBUSB_SUCCESS, UsbStatus::Done},
      {LIBUSB_ERROR_PIPE, UsbStatus::Stall},
      {LIBUSB_ERROR_OVERFLOW, UsbStatus::Stall},
      {LIBUSB_ERROR_NO_DEVICE, UsbStatus::DeviceGone},
      {LIBUSB_ERROR_INTERRUPTED, UsbStatus::Cancelled},
      {LIBUSB_ERROR_TIMEOUT, UsbStatus::Failed},
      {LIBUSB_ERROR_IO, UsbStatus::Failed},
      {LIBUSB_ERROR_BUSY, UsbStatus::Failed},
      {LIBUSB_ERROR_ACCESS, UsbStatus::Failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kd5510::usb_libusb::StatusOfError(c.libusb), c.bus) << c.libusb;
  }
}

// Follows Failed, the status the two tables above give for timeouts and I/O errors, one step
// further: to the NTSTATUS and USBD status of the URB, and to the negative errno written for a
// capture.
TEST(LibusbStatus, AFailedTransactionReachesTheDriverAsADeviceNotResponding) {
  const kd5510::usb::UrbOutcome outcome = kd5510::usb::OutcomeOf(UsbStatus::Failed);
  EXPECT_EQ(outcome.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(outcome.usbdStatus, USBD_STATUS_DEV_NOT_RESPONDING);
  EXPECT_EQ(kd5510::usb::CaptureStatusOf(UsbStatus::Failed), -EPROTO);
}

TEST(AccessReport, NamesTheDeviceAndTheUdevRuleOncePerIds) {
  kd5510::usb_libusb::AccessReport report;
  // The same report object is used for all three refusals, since it has to remember which ids were
  // already told.
  const std::string first = report.Refused(0x6A5D, 0x5510, 1, 5);
  EXPECT_NE(first.find("device 6A5D:5510 on bus 1 address 5: permission denied"),
            std::string::npos)
      << first;
  // The message must hold the complete rule as UdevRuleFor builds it, so an operator can copy it
  // from the log.
  EXPECT_NE(first.find(kd5510::usb_libusb::UdevRuleFor(0x6A5D, 0x5510)), std::string::npos);
  EXPECT_EQ(first.find('\n'), std::string::npos) << "one log line";
  // The same ids again, on another address: already told.
  EXPECT_EQ(report.Refused(0x6A5D, 0x5510, 1, 6), "");
  // Other ids have a text of their own, so the silence above is tied to the ids and not to the
  // first refusal overall.
  EXPECT_NE(report.Refused(0x1234, 0xABCD, 2, 3), "");
}

TEST(AccessReport, TheRuleMatchesTheIdsInLowerCaseHexAsUdevCompares) {
  // The ids are written 6a5d here but 6A5D in the log message: udev compares the attribute as
  // text, and sysfs gives the hex digits in lower case.
  EXPECT_EQ(kd5510::usb_libusb::UdevRuleFor(0x6A5D, 0x5510),
            "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"6a5d\", ATTRS{idProduct}==\"5510\", "
            "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"");
}

TEST(RealDeviceOpen, ARefusedOpenIsSortedByItsReason) {
  const struct {
    int libusb;
    OpenFailure failure;
  } cases[] = {
      {LIBUSB_ERROR_ACCESS, OpenFailure::Access},
      {LIBUSB_ERROR_NO_DEVICE, OpenFailure::Gone},
      {LIBUSB_ERROR_IO, OpenFailure::Other},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, because the hook captures this case's code and counter by
    // reference.
    kd5510::usb_libusb::RealDeviceOptions options;
    int calls = 0;
    // Stands in for the libusb open and returns the case's code. It touches neither argument,
    // which is why a null device can be passed below.
    options.open = [&](libusb_device*, libusb_device_handle**) {
      ++calls;
      return c.libusb;
    };
    // Starts as None, which no case expects, so the check below passes only if Open wrote a
    // reason.
    OpenFailure failure = OpenFailure::None;
    std::string error;
    EXPECT_EQ(RealDevice::Open(nullptr, options, &failure, &error), nullptr);
    // One call means a refused open is not tried again, not even after an I/O error.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(failure, c.failure) << c.libusb;
    // libusb's own description of the code has to appear somewhere in the error; the words around
    // it are left open.
    EXPECT_NE(error.find(libusb_strerror(c.libusb)), std::string::npos) << error;
  }
}

}  // namespace
