// The answer page of the video client.
#include "video/wrtc_answer_page.h"

#include "platform/log.h"
#include "ui/page_registry.h"

namespace {
constexpr const char* kAnswerTag = "webrtc";
}

WRTC_AnswerPage::WRTC_AnswerPage() { setTitle("Answer"); }

void WRTC_AnswerPage::loadView() {
  ui::ViewController::loadView();
  auto root = view();
  const ui::Rect b = root->bounds();
  idxLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 80, b.width() - 40, 40));
  idxLabel_->setAccessibilityIdentifier("answerIdx");
  root->addSubview(idxLabel_);
  const char* titles[] = {"Answer", "Something", "Close"};
  for (int tag = 0; tag < 3; ++tag) {
    auto button = std::make_shared<ui::Button>(ui::Rect(20 + 100.0 * tag, 160, 90, 44));
    button->setTag(tag);
    button->setTitle(std::string(titles[tag]));
    button->setAccessibilityIdentifier("answerButton" + std::to_string(tag));
    button->addTarget(ui::ControlEvent::TouchUpInside, [this, tag](ui::Control&) { buttonPressed(tag); });
    root->addSubview(button);
  }
}

void WRTC_AnswerPage::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (idxString_.empty()) idxString_ = "test";
  loadViewIfNeeded();
  idxLabel_->setText(idxString_);
}

void WRTC_AnswerPage::buttonPressed(int tag) {
  switch (tag) {
    case 2:
      dismiss(true);
      break;
    case 1:
      ZLOGI(kAnswerTag) << "something 2";
      break;
    case 0:
      ZLOGI(kAnswerTag) << "answer";
      break;
    default:
      break;
  }
}

void registerAnswerPage() {
  ui::PageRegistry::add("WRTC_AnswerPage", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() > 1) return nullptr;
    auto page = std::make_shared<WRTC_AnswerPage>();
    if (!args.empty()) page->setIdxString(args[0]);
    return page;
  });
}
