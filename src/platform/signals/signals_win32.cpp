#include "platform/signals/interrupts.h"

namespace texeol {

// A console interrupt runs its handler on a thread the system makes for it:
// no worker is ever interrupted in the middle of a call.
void leave_interrupts_to_the_main_thread() {}

}  // namespace texeol
