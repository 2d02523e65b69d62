// DQImagePicker: the photo picker of the photo pages (photo library or camera), the image editor
// that follows it, and MQCountrys, the country row of the country-code picker.
//
// Linux has no photo library or camera of the phone's kind: the library is a folder of pictures
// (or a list a test gives), the camera a switch plus a source of one frame; the editor hands the
// picked picture back unchanged or is cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photos/image_util.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class DQImagePicker;
class DQImageEditor;

class DQImagePickerDelegate {
 public:
  virtual ~DQImagePickerDelegate() = default;
  // A picture was picked (the edited picture when editing is allowed).
  virtual void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) = 0;
  virtual void imagePickerControllerDidCancel(DQImagePicker& picker) = 0;
};

class DQImageEditorDelegate {
 public:
  virtual ~DQImageEditorDelegate() = default;
  virtual void imageEditorDidFinishWithImage(DQImageEditor& editor, const DQImage& image) = 0;
  virtual void imageEditorDidCancel(DQImageEditor& editor) = 0;
};

enum class ImagePickerSourceType { PhotoLibrary, Camera };

// Main thread only. Presented modally by its page.
class DQImagePicker : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  // Type 0: the photo library; 1: the camera; both set the delegate and the editing flag. Any
  // other type sets nothing.
  DQImagePicker(int64_t type, DQImagePickerDelegate* target, bool allowsEditing);
  ~DQImagePicker() override;

  // True when the camera can be used; otherwise shows the "NotSupport" popup and says false.
  static bool checkCameraAvailable();

  // The platform's stand-ins (the program and tests set them).
  static void setCameraAvailable(bool available);
  // Pictures of the library: (name, picture) pairs; unset: the pictures of the library folder.
  static void setLibrarySource(std::function<std::vector<std::pair<std::string, DQImage>>()> source);
  // The library folder; unset: the sandbox's photo library ($ZUNA_PHOTO_LIBRARY, else
  // Documents/Saved Photos).
  static void setLibraryFolder(std::optional<std::filesystem::path> folder);
  // What the camera takes.
  static void setCameraSource(std::function<DQImage()> source);
  static void resetForTesting();

  DQImagePickerDelegate* delegate() const { return delegate_; }
  std::optional<ImagePickerSourceType> sourceType() const { return sourceType_; }
  bool allowsEditing() const { return allowsEditing_; }
  const std::vector<std::pair<std::string, DQImage>>& pictures() const { return pictures_; }

  void viewDidLoad() override;
  // A person picks picture |index| of the library, or takes one with the camera.
  void pick(size_t index);
  void takePicture();
  void cancel();

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override;

 private:
  DQImagePickerDelegate* delegate_ = nullptr;
  std::optional<ImagePickerSourceType> sourceType_;
  bool allowsEditing_ = false;
  std::vector<std::pair<std::string, DQImage>> pictures_;
  std::shared_ptr<ui::TableView> table_;
};

// The ready-made image editor's stand-in: shows the picture; "Use" hands it back as it is,
// "Cancel" cancels. Main thread only.
class DQImageEditor : public ui::ViewController {
 public:
  DQImageEditor(DQImage image, DQImageEditorDelegate* delegate);
  void viewDidLoad() override;
  void finish();
  void cancel();
  const DQImage& image() const { return image_; }

 private:
  DQImage image_;
  DQImageEditorDelegate* delegate_;
};

// A country row of the country-code picker.
class MQCountrys {
 public:
  const std::string& countryName() const { return countryName_; }
  void setCountryName(std::string name) { countryName_ = std::move(name); }
  const std::string& prefix() const { return prefix_; }
  void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }

 private:
  std::string countryName_;
  std::string prefix_;
};
