#pragma once
// The price-range list 超级列表框3 and its three buttons 更新, 修改, 说明.
#include <string>

namespace qm {

class QtPage;

// The help text of 说明 (GBK).
std::string price_help_text();
// Shows the table the pricing rule now uses in 超级列表框3. Any thread.
void show_price_table(QtPage& page);
// Asks the desktop to open 价格区间配置.txt with the program associated with it; returns at once.
bool open_price_table_file();

}  // namespace qm
