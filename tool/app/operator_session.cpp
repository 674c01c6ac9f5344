/*
 * Runs the dialog's modal loop on the session, then waits until it is up and idle.
 */
#include "tool/app/operator_session.h"

namespace kd5510 {

OperatorSession::OperatorSession() {
  session_.Start([this] { return static_cast<int>(dialog_.DoModal()); });
  started_ = session_.Driver().WaitForDialog() && session_.Driver().WaitIdle();
}

}  // namespace kd5510
