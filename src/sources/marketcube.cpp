// The marketcube collector: the surveys allocated to one supplier account, every fifteen minutes, with their quota.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "marketcube";
    d.source_key = "marketcube";
    d.display_name = "marketcube";
    d.tab = "marketcube";

    d.start_button = "按钮_启动_marketcube";
    d.resend_button = "按钮_重发_marketcube";
    d.exclude_button = "按钮_排除_marketcube";
    d.time_label = "标签37";
    d.boxes = {{"标签34", "SubscriberID:", "编辑框_marketcube_id", 140, false, "marketcube", "SubscriberID"},
               {"标签35", "AccessKey:", "编辑框_marketcube_key", 180, true, "marketcube", "AccessKey"}};
    d.list = {"超级列表框8", 64, {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "IR", "配额", "完成时间", "UpdateTimeStamp", "国家", "发布状态"}, 11};
    d.exclude_clears_check = true;
    d.links_site_at_start = true;

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::vestingurl, K::number, K::tag};
    d.quota_update = true;
    d.wait = std::chrono::minutes(15);
    return d;
}

}  // namespace

const PlatformDescriptor& marketcube_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
