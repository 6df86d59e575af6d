#include "settings/run_settings.h"

namespace texeol {

run_settings_type run_settings;

}  // namespace texeol
