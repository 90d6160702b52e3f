// The program's Chinese texts are code page 936 bytes at run time.

#include <gtest/gtest.h>

#include "app/search/page_texts.h"
#include "text/code_page.h"

namespace vantrel::testing {
namespace {

// Pins both a constant and the converter itself to literal bytes, so the table test below cannot
// pass through a wrong converter.
TEST(PageTexts, KnownBytes) {
  EXPECT_EQ(std::string(texts::kHitsLabelStart), "\xB9\xB2\xCB\xD1\xCB\xF7\xB5\xBD\xA3\xBA");
  EXPECT_EQ(Utf8ToGbk("搜索"), "\xCB\xD1\xCB\xF7");
}

// Each constant must equal the conversion of its UTF-8 text; a failure names that text.
TEST(PageTexts, EveryConstantIsTheCodePage936FormOfItsText) {
  const std::pair<const char*, const char*> constants[] = {
      {texts::kHitsStart, "获得约 <strong>"},
      {texts::kHitsLabelStart, "共搜索到："},
      {texts::kHitsLabelEnd, " 条"},
      {texts::kSizeStart, "大小："},
      {texts::kSizeEnd, " 格式"},
      {texts::kFormatStart, "格式："},
      {texts::kFormatEnd, " 时间"},
      {texts::kTimeStart, "时间："},
      {texts::kUserLinkEnd, "\">复制外链</a>"},
      {texts::kPreviousEnd, "\">上一页</a></li>"},
      {texts::kNextEnd, "\">下一页</a></li>"},
      {texts::kEmptyKeywordMessage, "请输入要查找的内容"},
      {texts::kMessageCaption, "信息："},
  };
  for (const auto& [bytes, utf8] : constants) EXPECT_EQ(std::string(bytes), Utf8ToGbk(utf8)) << utf8;
}

}  // namespace
}  // namespace vantrel::testing
