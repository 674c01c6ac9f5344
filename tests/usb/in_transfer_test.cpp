// The race that ends an IN transfer, played one event at a time on one
// thread: every order of SubmitIn returning, the device's completion, the
// cancel routine and a surprise removal, and what each step tells the host
// controller to do.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/usb/in_transfer.h"

namespace {

using kd5510::usb::InStep;
using kd5510::usb::InTransfer;
using kd5510::usb_device::UsbResult;
using kd5510::usb_device::UsbStatus;

// Wherever a step asks for a cancel in the device, the loop checks that it names this id. That
// includes the orders where the cancel or the removal comes first and the id arrives only with
// Submitted.
constexpr uint64_t kDeviceId = 7;

// The first seven events call a method that returns an InStep. The last two call Finish, which
// returns a plain bool, so the loop checks them on a separate path.
enum class Event {
  Submitted,         // SubmitIn returned kDeviceId
  DataArrived,       // the device completed it with 10 bytes
  DeviceCancelled,   // the device completed it with Cancelled
  DeviceGone,        // the device completed it with DeviceGone
  CancelRequested,   // the cancel routine began
  CancelFinished,    // the cancel routine ended
  Removed,           // surprise removal
  FinishTakesRoutine,    // the completer's turn; it took the cancel routine
  FinishFindsRoutineGone,  // the completer's turn; IoCancelIrp had taken it
};

// What one step should tell the caller.
struct Expected {
  // Not compared for the two Finish events, because Finish has no way to ask for a cancel.
  bool cancelInDevice = false;
  bool ready = false;  // ready to finish, or (for a Finish step) finished
};

struct Step {
  Event event;
  Expected expected;
};

// One complete history of a transfer. The steps run in order on a fresh InTransfer, and the three
// values below are checked once, after the last step.
struct Case {
  // Only its letters and digits reach the test name, so two rows must differ in more than spaces
  // and punctuation.
  std::string name;
  std::vector<Step> steps;
  // This can differ from clientStatus: when a removal cancels a pending transfer, the device
  // reports Cancelled while the client gets DeviceGone.
  UsbStatus deviceStatus;  // what the capture shows
  UsbStatus clientStatus;  // what the URB gets
  // Counts calls, whatever the taker returned. It is 1 even in the rows with two Finish steps, so
  // a Finish that is repeated must not try to take the routine a second time.
  int routineTakes;        // times Finish called its cancel-routine taker
};

// Expected answers shared by the rows. No row expects a cancel and readiness from the same step.
const Expected kNothing{};
const Expected kCancel{true, false};
const Expected kReady{false, true};

// A row that cancels uses FinishFindsRoutineGone, since the cancel routine has then already been
// taken; the other rows use FinishTakesRoutine. Each row ends with a Finish that succeeds, so the
// final checks see a finished transfer.
std::vector<Case> Cases() {
  using E = Event;
  // Take "cancel while pending". CancelRequested asks for a device cancel and the device's answer
  // makes the transfer ready, but the first Finish returns false because the cancel routine is
  // still running. CancelFinished then reports ready again and the second Finish succeeds. When
  // the routine ends before the device answers, as in the row after it, a single Finish is enough.
  return {
      {"data after submission",
       {{E::Submitted, kNothing}, {E::DataArrived, kReady}, {E::FinishTakesRoutine, kReady}},
       UsbStatus::Done, UsbStatus::Done, 1},
      {"data before SubmitIn returns",
       {{E::DataArrived, kNothing}, {E::Submitted, kReady}, {E::FinishTakesRoutine, kReady}},
       UsbStatus::Done, UsbStatus::Done, 1},
      {"cancel while pending",
       {{E::Submitted, kNothing},
        {E::CancelRequested, kCancel},
        {E::DeviceCancelled, kReady},
        {E::FinishFindsRoutineGone, kNothing},
        {E::CancelFinished, kReady},
        {E::FinishFindsRoutineGone, kReady}},
       UsbStatus::Cancelled, UsbStatus::Cancelled, 1},
      {"cancel routine done before the device answers",
       {{E::Submitted, kNothing},
        {E::CancelRequested, kCancel},
        {E::CancelFinished, kNothing},
        {E::DeviceCancelled, kReady},
        {E::FinishFindsRoutineGone, kReady}},
       UsbStatus::Cancelled, UsbStatus::Cancelled, 1},
      {"cancel before SubmitIn returns",
       {{E::CancelRequested, kNothing},
        {E::CancelFinished, kNothing},
        {E::Submitted, kCancel},
        {E::DeviceCancelled, kReady},
        {E::FinishFindsRoutineGone, kReady}},
       UsbStatus::Cancelled, UsbStatus::Cancelled, 1},
      {"cancel as data arrives: the data wins",
       {{E::Submitted, kNothing},
        {E::DataArrived, kReady},
        {E::CancelRequested, kNothing},
        {E::FinishFindsRoutineGone, kNothing},
        {E::CancelFinished, kReady},
        {E::FinishFindsRoutineGone, kReady}},
       UsbStatus::Done, UsbStatus::Done, 1},
      {"removal while pending",
       {{E::Submitted, kNothing},
        {E::Removed, kCancel},
        {E::DeviceCancelled, kReady},
        {E::FinishTakesRoutine, kReady}},
       UsbStatus::Cancelled, UsbStatus::DeviceGone, 1},
      {"removal before SubmitIn returns",
       {{E::Removed, kNothing},
        {E::Submitted, kCancel},
        {E::DeviceCancelled, kReady},
        {E::FinishTakesRoutine, kReady}},
       UsbStatus::Cancelled, UsbStatus::DeviceGone, 1},
      {"removal and cancel: the cancel names the outcome",
       {{E::Submitted, kNothing},
        {E::Removed, kCancel},
        {E::CancelRequested, kCancel},
        {E::DeviceCancelled, kReady},
        {E::FinishFindsRoutineGone, kNothing},
        {E::CancelFinished, kReady},
        {E::FinishFindsRoutineGone, kReady}},
       UsbStatus::Cancelled, UsbStatus::Cancelled, 1},
      {"removal after the device answered",
       {{E::Submitted, kNothing},
        {E::DataArrived, kReady},
        {E::Removed, kNothing},
        {E::FinishTakesRoutine, kReady}},
       UsbStatus::Done, UsbStatus::Done, 1},
      {"the device goes first",
       {{E::Submitted, kNothing}, {E::DeviceGone, kReady}, {E::FinishTakesRoutine, kReady}},
       UsbStatus::DeviceGone, UsbStatus::DeviceGone, 1},
  };
}

class InTransferTest : public ::testing::TestWithParam<Case> {};

TEST_P(InTransferTest, EveryStepSaysWhatToDo) {
  const Case& c = GetParam();
  InTransfer transfer;
  int takes = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // Stays at its default for a Finish event, which is why the InStep checks below are skipped
    // for those.
    InStep got;
    bool finished = false;
    bool isFinish = false;
    switch (step.event) {
      case Event::Submitted:
        got = transfer.Submitted(kDeviceId);
        break;
      case Event::DataArrived:
        got = transfer.DeviceCompleted(UsbResult{UsbStatus::Done, 10});
        break;
      case Event::DeviceCancelled:
        got = transfer.DeviceCompleted(UsbResult{UsbStatus::Cancelled, 0});
        break;
      case Event::DeviceGone:
        got = transfer.DeviceCompleted(UsbResult{UsbStatus::DeviceGone, 0});
        break;
      case Event::CancelRequested:
        got = transfer.CancelRequested();
        break;
      case Event::CancelFinished:
        got = transfer.CancelRoutineFinished();
        break;
      case Event::Removed:
        got = transfer.DeviceRemoved();
        break;
      case Event::FinishTakesRoutine:
        isFinish = true;
        // Returning true plays the completer winning the cancel routine. The counter shows whether
        // Finish called the taker at all.
        finished = transfer.Finish([&] {
          ++takes;
          return true;
        });
        break;
      case Event::FinishFindsRoutineGone:
        isFinish = true;
        // Returning false plays a cancel that got to the routine first, so Finish may succeed only
        // once CancelRoutineFinished has been called.
        finished = transfer.Finish([&] {
          ++takes;
          return false;
        });
        break;
    }
    if (isFinish) {
      EXPECT_EQ(finished, step.expected.ready);
      continue;
    }
    EXPECT_EQ(got.cancelInDevice, step.expected.cancelInDevice);
    // The id is compared only when a cancel is asked for; the test sets no rule for its value in
    // other steps.
    if (got.cancelInDevice) {
      EXPECT_EQ(got.deviceId, kDeviceId);
    }
    EXPECT_EQ(got.readyToFinish, step.expected.ready);
  }
  // The two statuses are read separately because a removal or a cancel can change what the client
  // is told without changing what the device answered.
  EXPECT_EQ(transfer.DeviceResult().status, c.deviceStatus);
  EXPECT_EQ(transfer.ClientStatus(), c.clientStatus);
  EXPECT_EQ(takes, c.routineTakes);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "data after
// submission" becomes "dataaftersubmission".
INSTANTIATE_TEST_SUITE_P(Orders, InTransferTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (char ch : info.param.name) {
                             // The cast matters because isalnum is undefined for a negative char
                             // other than EOF.
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

// The table compares statuses only, so the byte count is checked here. It can be read as soon as
// the device has completed the transfer, without a Finish.
TEST(InTransfer, DataLengthIsWhatTheDeviceMoved) {
  InTransfer transfer;
  transfer.Submitted(kDeviceId);
  transfer.DeviceCompleted(UsbResult{UsbStatus::Done, 10});
  EXPECT_EQ(transfer.DeviceResult().length, 10u);
}

}  // namespace
