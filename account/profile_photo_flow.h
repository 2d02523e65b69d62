// The photo choice of the profile pages: picker, then editor, then the stored photo.
#pragma once

#include <functional>
#include <memory>

#include "account/dq_image_picker.h"

// Owned by its page, which it presents the picker on. Main thread only.
class ProfilePhotoFlow : public DQImagePickerDelegate, public DQImageEditorDelegate {
 public:
  // |stored| hears, after the picker has closed, whether an edited photo was written.
  ProfilePhotoFlow(ui::ViewController* page, std::function<void(bool written)> stored);
  ~ProfilePhotoFlow() override;

  // getImageFromSource (type 0) and getCameraFromSource (type 1, only when a camera is there).
  void getImageFromSource();
  void getCameraFromSource();

  std::shared_ptr<DQImagePicker> picker() const { return picker_; }

  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;
  void imageEditorDidFinishWithImage(DQImageEditor& editor, const DQImage& image) override;
  void imageEditorDidCancel(DQImageEditor& editor) override;

 private:
  void open(int type);
  ui::ViewController* page_;
  std::function<void(bool)> stored_;
  std::shared_ptr<DQImagePicker> picker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
