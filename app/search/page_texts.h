#pragma once
// The texts that surround each value on the sites' pages, and the program's own texts.
// All are code page 936 bytes, written as escapes with the text in the comment after.

namespace vantrel::texts {

// The search.
inline constexpr char kQueryPath[] = "/s?q=";
inline constexpr char kUserListPath[] = "/space/list/";
inline constexpr char kUserListEnd[] = "/.page";
inline constexpr char kBoldOpen[] = "<B>";
inline constexpr char kBoldClose[] = "</B>";
inline constexpr char kHitsStart[] = "\xBB\xF1\xB5\xC3\xD4\xBC <strong>";  // 获得约 <strong>
inline constexpr char kHitsEnd[] = "</strong>";
inline constexpr char kHitsLabelStart[] = "\xB9\xB2\xCB\xD1\xCB\xF7\xB5\xBD\xA3\xBA";  // 共搜索到：
inline constexpr char kHitsLabelEnd[] = " \xCC\xF5";                                // " 条"
inline constexpr char kLinkStart[] = "<span><a href=\"";
inline constexpr char kLinkEnd[] = "\" target='_blank' onclick=";
inline constexpr char kNameStart[] = "<div class=\"introtext\">";
inline constexpr char kNameEnd[] = "</div>";
inline constexpr char kSizeStart[] = "\xB4\xF3\xD0\xA1\xA3\xBA";    // 大小：
inline constexpr char kSizeEnd[] = " \xB8\xF1\xCA\xBD";             // " 格式"
inline constexpr char kFormatStart[] = "\xB8\xF1\xCA\xBD\xA3\xBA";  // 格式：
inline constexpr char kFormatEnd[] = " \xCA\xB1\xBC\xE4";           // " 时间"
inline constexpr char kTimeStart[] = "\xCA\xB1\xBC\xE4\xA3\xBA";    // 时间：
inline constexpr char kTimeEnd[] = "</div>";
inline constexpr char kUserLinkStart[] = "url=\"";
inline constexpr char kUserLinkEnd[] = "\">\xB8\xB4\xD6\xC6\xCD\xE2\xC1\xB4</a>";  // ">复制外链</a>
inline constexpr char kUserNameStart[] = "file.gif\" width=16 />";
inline constexpr char kUserNameEnd[] = "</a></td>";

// The paging.
inline constexpr char kPreviousStart[] = "<li style=\"display:";
inline constexpr char kPreviousEnd[] = "\">\xC9\xCF\xD2\xBB\xD2\xB3</a></li>";  // ">上一页</a></li>
inline constexpr char kNextStart[] = "</a></li>  \r\n\r\n\t\t\t\t<li style=\"display:";
inline constexpr char kNextEnd[] = "\">\xCF\xC2\xD2\xBB\xD2\xB3</a></li>";  // ">下一页</a></li>
inline constexpr char kPagerLinkPrefix[] = "\"><a  href=\"/s?q=";

// The program's only message, and the standard caption of its box.
inline constexpr char kEmptyKeywordMessage[] =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD2\xAA\xB2\xE9\xD5\xD2\xB5\xC4\xC4\xDA\xC8\xDD";  // 请输入要查找的内容
inline constexpr char kMessageCaption[] = "\xD0\xC5\xCF\xA2\xA3\xBA";  // 信息：

}  // namespace vantrel::texts
