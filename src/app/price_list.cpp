/*
 * Fills the price-range list from the current price table in one waited call on the window's
 * thread, and supplies the help text and file opener.
 */
#include "app/price_list.h"

#include <QString>

#include "app/desktop_open.h"
#include "app/qt_page.h"
#include "base/data_dir.h"
#include "net/encoding.h"
#include "publish/pricing.h"

namespace qm {

std::string price_help_text() {
    return "1.如果设置为（3|4|2|2.5）\r\n表示下限3元，上限4元，发布价格2元，VIP2.5元\r\n2.如果采集到的任务价格为3."
           "2元\r\n3."
           "那么发布到网站的价格为2元，VIP价格为2.5元";
}

// The shared pointer keeps one table alive throughout the fill; a null table leaves the list
// empty.
void show_price_table(QtPage& page) {
    const std::shared_ptr<const PriceTable> table = current_price_table();
    page.run_on_window([&] {
        page.clear_rows("超级列表框3");
        if (!table) {
            return;
        }
        // These nested page calls run at once, already on the window's thread; after the clear,
        // numbering starts at 0 + 1 = 1.
        for (const PriceRange& range : *table) {
            const int number = page.row_count("超级列表框3") + 1;
            page.add_row("超级列表框3", {std::to_string(number), range.lower, range.upper, range.publish, range.vip});
        }
    });
}

void open_price_table_file(QWidget* parent) { open_on_desktop(parent, data_file(kPriceTableFileName)); }

}  // namespace qm
