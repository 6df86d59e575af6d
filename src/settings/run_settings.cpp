/*
 * Defines the settings object, one per thread, initialised at compile time.
 */
#include "settings/run_settings.h"

namespace texeol {

thread_local constinit run_settings_type run_settings;

}  // namespace texeol
