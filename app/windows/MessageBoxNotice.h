#pragma once

#include "app/Notice.h"

namespace quorvane {

// A modal message box with a stop icon and one OK button, owned by no
// window and modal for the whole program. Show returns when the user
// closes it, however that is done.
class MessageBoxNotice final : public Notice {
 public:
  void Show(std::string_view caption, std::string_view text) override;
};

}  // namespace quorvane
