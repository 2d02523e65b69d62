// The profile pages' photo choice.
#include "account/profile_photo_flow.h"

#include "account/profile_completion.h"
#include "ui/navigation_controller.h"

// Leads the user from picking a picture to editing and storing it, then tells the page the result.
// The picker and the editor report back through the delegate methods, and picker_ links the two
// stages. Closing runs from the top down: editor, picker, then the callback.
ProfilePhotoFlow::ProfilePhotoFlow(ui::ViewController* page, std::function<void(bool)> stored)
    : page_(page), stored_(std::move(stored)) {}

ProfilePhotoFlow::~ProfilePhotoFlow() { *alive_ = false; }

void ProfilePhotoFlow::getImageFromSource() { open(0); }

void ProfilePhotoFlow::getCameraFromSource() {
  if (DQImagePicker::checkCameraAvailable()) open(1);
}

void ProfilePhotoFlow::open(int type) {
  auto picker = std::make_shared<DQImagePicker>(type, this, true);
  page_->present(picker, true);
}

void ProfilePhotoFlow::imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) {
  // The editor's callbacks receive only the editor, so the picker beneath it is remembered here.
  picker_ = std::static_pointer_cast<DQImagePicker>(picker.shared_from_this());
  picker.present(std::make_shared<DQImageEditor>(image, this), true);
}

void ProfilePhotoFlow::imagePickerControllerDidCancel(DQImagePicker& picker) { picker.dismiss(true); }

void ProfilePhotoFlow::imageEditorDidFinishWithImage(DQImageEditor& editor, const DQImage& image) {
  const bool written = ProfileCompletion::storePhoto(image);
  auto picker = picker_;
  // The captured picker stays alive until it is closed. The flag is tested again in the inner step
  // because the page may go away between the two dismissals.
  editor.dismiss(true, [this, alive = alive_, picker, written] {
    if (!*alive) return;
    auto done = [this, alive = alive_, written] {
      if (*alive && stored_) stored_(written);
    };
    if (picker) {
      picker->dismiss(false, done);
    } else {
      done();
    }
  });
}

void ProfilePhotoFlow::imageEditorDidCancel(DQImageEditor& editor) {
  auto picker = picker_;
  picker_.reset();
  editor.dismiss(true, [picker] {
    if (picker) picker->dismiss(false);
  });
}
