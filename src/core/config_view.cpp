/*
 * Builds the flat view the interface receives from an AppConfig and registers its seven JSON keys,
 * in declared order, as required fields. Only the backend mode and API URL get defaults; the other
 * five values are copied as they are.
 */
#include "core/config_view.h"

namespace pellucor {

const FieldTable<AppConfigView>& JsonRecord<AppConfigView>::fields() {
  static const auto table = FieldTable<AppConfigView>("AppConfigView")
                                .required("backend_mode", &AppConfigView::backend_mode)
                                .required("api_url", &AppConfigView::api_url)
                                .required("runpod_endpoint_id", &AppConfigView::runpod_endpoint_id)
                                .required("runpod_api_key", &AppConfigView::runpod_api_key)
                                .required("api_key", &AppConfigView::api_key)
                                .required("org_name", &AppConfigView::org_name)
                                .required("org_subtitle", &AppConfigView::org_subtitle);
  return table;
}

AppConfigView app_config_view(const AppConfig& config) {
  const BackendConfig& backend = config.backend;
  AppConfigView view;
  // value_or replaces only an absent mode, so "" stays "" and is not turned into "pod".
  view.backend_mode = backend.mode.value_or("pod");
  // Unlike the mode, an empty URL falls back too: both absent and "" give kDefaultApiUrl.
  view.api_url = backend.api_url && !backend.api_url->empty() ? *backend.api_url : std::string(kDefaultApiUrl);
  view.runpod_endpoint_id = backend.runpod_endpoint_id;
  view.runpod_api_key = backend.runpod_api_key;
  view.api_key = backend.api_key;
  view.org_name = config.organization.name;
  view.org_subtitle = config.organization.subtitle;
  return view;
}

}  // namespace pellucor
