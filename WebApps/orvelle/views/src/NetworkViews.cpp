#include "framework/Http.h"
#include "views/Views.h"

namespace orvelle {

using framework::escapeHtml;

namespace {

// The jQuery poll of style A: `method` into the status div `target`, the page's `show(area, r)`
// building the content from the result.
std::string pollScript(const char* function, const char* method, const char* target) {
    const std::string f = function, t = target;
    return "function DisplayError(text) {\n  $('#" + t +
           "').empty().append($('<div/>').text('Error retrieving status: ' + text));\n}\nfunction " + f +
           "() {\n  if (!$('#" + t + "').is(':visible')) {\n    setTimeout(" + f +
           ", statusRefreshInterval);\n    return;\n  }\n"
           "  $.ajax({ url: statusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',\n"
           "           data: JSON.stringify({ method: '" +
           method +
           "', params: [], id: 2 }),\n"
           "           success: function(answer) {\n"
           "             if (answer && answer.error == null) show($('#" +
           t +
           "').empty(), answer.result || {});\n"
           "             else DisplayError(answer ? JSON.stringify(answer.error) : 'no answer');\n"
           "           },\n"
           "           error: function(request, status, error) { DisplayError(error + '[' + status + ']'); },\n"
           "           complete: function() { setTimeout(" +
           f + ", statusRefreshInterval); } });\n}\n$(document).ready(function() { setTimeout(" + f +
           ", statusRefreshInterval); });\n";
}

const char* const kOutputBlock =
    "function outputBlock(value) {\n"
    "  return $('<div class=\"command_output\"/>').append($('<pre/>').text(value == null ? '' : String(value)));\n"
    "}\n";


// The request-object poll: `method` into the status div `target`; `show` is script that fills the
// div `shown` from a result `r` with members.
std::string requestPollScript(const char* function, const char* method, const char* target, const char* url,
                              const char* interval, const char* show) {
    const std::string f = function, i = interval;
    return "function " + f + "() {\n  var area = $('#" + target + "');\n  if (!area.is(':visible')) {\n    setTimeout(" +
           f + ", " + i + ");\n    return;\n  }\n  var request = newXMLHttpRequest();\n  request.open('POST', " + url +
           R"JS(, true);
  request.setRequestHeader('Content-Type', 'application/json');
  request.onreadystatechange = function() {
    if (request.readyState != 4) return;
    var shown = $('<div/>');
    if (request.status == 200) {
      var answer = null;
      try { answer = JSON.parse(request.responseText); } catch (e) { answer = { error: 'bad reply' }; }
      if (answer && answer.error == null) {
        var r = answer.result || {};
        if ($.isEmptyObject(r)) {
          shown.append($('<i/>').text('empty status'));
        } else {
)JS" + show +
           R"JS(
        }
      } else {
        shown.text(JSON.stringify(answer ? answer.error : null));
      }
    } else {
      shown.text('Invalid Status ' + request.status);
    }
    area.empty().append(shown);
    setTimeout()JS" +
           f + ", " + i + ");\n  };\n  request.send(JSON.stringify({ method: '" + method +
           "', params: [], id: 1 }));\n}\n$(document).ready(function() { setTimeout(" + f + ", " + i + "); });\n";
}

}  // namespace

void Ethernet1::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); });
}

void Ethernet1::render_config_tab() {
    out() << "<div id=\"ethernet1_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(ethernet.form);
    out() << "</table>\n</form></div>\n";
}

void Ethernet1::render_status_tab() {
    out() << "<div class=\"command_output\" id=\"ethernet1_status\"><img src=\""
          << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n<div class=\"command_output\" id=\"ethernet1_network_status\"><table>\n";
    render_sections(ethernet.sections);
    out() << "</table></div>\n";
}

void Ethernet1::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var ethernetStatusUrl = " << scriptString(ethernet.status_url)
          << ";\nvar ethernetRefreshInterval = " << ethernet.refresh_interval << R"JS(;
// Values are shown as text; a member the status method does not answer shows as an empty block.
function ethernetBlock(area, title, value) {
  area.append($('<h3/>').text(title)).append($('<pre/>').text($.trim(value == null ? '' : String(value))))
      .append('<br/>');
}
function DisplayError(text) {
  $('#ethernet1_status').empty().append($('<div/>').text('Error retrieving status: ' + text));
}
function refreshEthernet1Status() {
  if (!$('#ethernet1_status').is(':visible')) {
    setTimeout(refreshEthernet1Status, ethernetRefreshInterval);
    return;
  }
  $.ajax({ url: ethernetStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           data: JSON.stringify({ method: 'ethernet1_status', params: [], id: 2 }),
           success: function(answer) {
             if (answer && answer.error == null) {
               var r = answer.result || {};
               var area = $('#ethernet1_status').empty();
               if (r.brctl !== undefined) {
                 ethernetBlock(area, 'Bridge Setup', r.brctl);
                 ethernetBlock(area, 'Bridge Interface', r.br1);
               }
               ethernetBlock(area, 'Ethernet1 Interface', r.eth1);
               ethernetBlock(area, 'Ethernet1 Settings', r.ethtool);
             } else {
               DisplayError(answer ? JSON.stringify(answer.error) : 'no answer');
             }
           },
           error: function(request, status, error) { DisplayError(error + '[' + status + ']'); },
           complete: function() { setTimeout(refreshEthernet1Status, ethernetRefreshInterval); } });
}
function ethernetAddressMode() {
  var dhcp = $('select[name="addressMode"]').val() == 'dhcp';
  $.each(['input[name="ipAddress"]', 'select[name="netmask"]', 'input[name="gateway"]'], function(i, selector) {
    var field = $(selector);
    field.prop('disabled', dhcp);
    var row = field.parent().parent();
    if (dhcp) row.hide(); else row.show();
  });
}
$(document).ready(function() {
  $('select[name="addressMode"]').change(ethernetAddressMode);
  ethernetAddressMode();
  setTimeout(refreshEthernet1Status, ethernetRefreshInterval);
});
)JS";
}

}  // namespace orvelle

namespace orvelle {

void Cellular::render_page() {
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\">"
             "<li><a href=\"#config_tab\">Configuration</a></li><li><a href=\"#gprs_tab\">Gprs</a></li>"
             "<li><a href=\"#status_tab\">Status</a></li></ul>\n<div id=\"config_tab\" class=\"tabdiv\">\n";
    render_config_tab();
    out() << "</div>\n<div id=\"gprs_tab\" class=\"tabdiv\">\n";
    render_gprs_tab();
    out() << "</div>\n<div id=\"status_tab\" class=\"tabdiv\">\n";
    render_status_tab();
    out() << "</div>\n</div>\n";
}

void Cellular::render_config_tab() {
    out() << "<div id=\"cellular_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(cellular.cellular);
    out() << "</table>\n</form></div>\n";
}

void Cellular::render_gprs_tab() {
    forms::CellularGprs& gprs = cellular.gprs;
    out() << "<div id=\"cellular_gprs_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n<tr><th>" << escapeHtml(gprs.preferred_network.message()) << "</th><td>"
          << gprs.preferred_network.renderInput() << "&nbsp;&nbsp;" << gprs.refresh.renderInput()
          << "<br/><span style=\"color:#800000\"><small>WARNING: </small><i>Refresh</i><small> requires valid "
             "SIM/Antenna and takes some minutes!</small></span></td></tr>\n";
    for (framework::Widget* w : {static_cast<framework::Widget*>(&gprs.sim_type), static_cast<framework::Widget*>(&gprs.apn),
                                 static_cast<framework::Widget*>(&gprs.username),
                                 static_cast<framework::Widget*>(&gprs.password),
                                 static_cast<framework::Widget*>(&gprs.dial_command),
                                 static_cast<framework::Widget*>(&gprs.save)})
        render_widget(*w);
    out() << "</table>\n</form></div>\n";
}

void Cellular::render_status_tab() {
    out() << "<div class=\"command_output\" id=\"cellular_status\">\n"
             "<div id=\"gprs_network_refresh\" class=\"hiddenOnLoad\"><h3>Querying network operators, please "
             "wait...</h3></div>\n"
             "<div id=\"gprs_network_refresh_complete\" class=\"hiddenOnLoad\"><h3>Querying network operators "
             "completed</h3></div>\n"
             "<div id=\"no_gprs_stats\" class=\"hiddenOnLoad\">Cellular modem status is not available</div>\n"
             "<div id=\"no_serial_stats\" class=\"hiddenOnLoad\">Cellular serial status is not available</div>\n"
             "<div id=\"no_gprs_no_serial_available\" class=\"hiddenOnLoad\">Cellular status is not available</div>\n"
             "<div id=\"not_enabled\" class=\"hiddenOnLoad\">Page only available when Cellular dialup is "
             "enabled</div>\n<table>\n";
    struct Row {
        const char* cls;
        const char* rowId;
        const char* label;
        const char* cell;
    };
    static const Row rows[] = {
        {"serial_stats", "status_serial_message_row", "Status", "status_serial_message"},
        {"gprs_stats", "status_ppp_ip_address_row", "IP Address", "status_ppp_ip_address"},
        {"gprs_stats", "", "Modem Type", "status_modem_type"},
        {"gprs_stats", "", "Modem Firmware Version", "status_modem_firmware_version"},
        {"gprs_stats", "", "Modem Serial Number (IMEI)", "status_modem_serial_number"},
        {"gprs_stats", "status_mobile_number_row", "Modem Phone Number", "status_mobile_number"},
        {"gprs_stats", "", "SIM Identification Number (ICCID)", "status_sim_ccid"},
        {"gprs_stats", "", "SIM Status", "status_sim_status"},
        {"gprs_stats", "", "Signal Strength", "status_signal_strength"},
        {"gprs_stats", "", "Bit Error Rate", "status_bit_error_rate"},
        {"gprs_stats", "", "Connection Type", "status_connection_type"},
        {"gprs_stats", "", "Network", "status_network"},
        {"gprs_stats", "carrier_apn_row", "", "status_apn_in_use"},
        {"gprs_stats", "", "Current Connection Duration", "status_connection_duration"},
        {"gprs_stats", "", "Module Temperature", "status_module_temp_degrees"},
        {"gprs_stats", "", "Module Temperature Indication", "status_module_temp_indication"},
        {"gprs_stats", "status_assembly_number_row", "Hardware Assembly Number", "status_assembly_number"},
        {"serial_stats", "", "Command Port Tx/Rx Packets", "status_port_total_rxtx_packets"},
        {"gprs_stats", "", "Current PPP Tx/Rx Packets", "status_ppp_current_rxtx_packets"},
        {"gprs_stats", "", "Current PPP Tx/Rx Bytes", "status_ppp_current_rxtx_bytes"},
        {"gprs_stats", "", "Total PPP Tx/Rx Bytes", "status_ppp_total_rxtx_bytes"},
    };
    const std::size_t n = std::size(rows);
    for (std::size_t i = 0; i < n; ++i) {
        const Row& r = rows[i];
        const std::string rowId = r.rowId;
        out() << "<tr class=\"" << r.cls << (rowId == "carrier_apn_row" ? " hiddenOnLoad" : "") << "\"";
        if (!rowId.empty())
            out() << " id=\"" << rowId << "\"";
        out() << "><th" << (std::string(r.cell) == "status_network" ? " id=\"network_row\"" : "") << ">" << r.label
              << "</th><td id=\"" << r.cell << "\">";
        if (i + 3 >= n) {
            const std::size_t pair = i + 3 - n;
            out() << cellular.ppp_counters[2 * pair] << "/" << cellular.ppp_counters[2 * pair + 1];
        } else {
            out() << "--";
        }
        out() << "</td></tr>\n";
    }
    out() << "</table>\n</div>\n";
}

void Cellular::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var cellularStatusUrl = " << scriptString(cellular.status_url)
          << ";\nvar cellularRefreshInterval = " << cellular.refresh_interval
          << ";\nvar cellularRefreshingLabel = " << scriptString(cellular.gprs.refreshing_label) << R"JS(;
function DisplayError(text) {
  $('#status_tab').empty().append($('<div/>').text('Error retrieving status: ' + text));
}
// Every value is put in as text; the temperature alone is markup, built by the server from a
// number and an entity.
function cellularText(id, value) { $('#' + id).text(value == null ? '' : String(value)); }
function cellularOptional(id, value) {
  if (value != null && String(value) !== '') { cellularText(id, value); $('#' + id + '_row').show(); }
  else $('#' + id + '_row').hide();
}
function cellularPair(id, sent, received) { cellularText(id, sent + ' / ' + received); }
function OnCellularSuccess(answer) {
  var r = (answer && answer.result) || {};
  if (!r.gprs_dialup_enabled) {
    $('#not_enabled').show();
    $('#gprs_network_refresh, #gprs_network_refresh_complete, #no_gprs_stats, #no_serial_stats').hide();
    $('.gprs_stats, .serial_stats').hide();
    return;
  }
  $('#not_enabled').hide();
  if (r.gprs_network_refresh == 'progress') {
    $('#gprs_network_refresh').show(); $('#gprs_network_refresh_complete').hide();
  } else if (r.gprs_network_refresh == 'complete') {
    $('#gprs_network_refresh').hide(); $('#gprs_network_refresh_complete').show();
    if ($('#cfg_refresh_network').val() == cellularRefreshingLabel) $('#cfg_refresh_network').click();
  } else {
    $('#gprs_network_refresh, #gprs_network_refresh_complete').hide();
  }
  $('#network_row').text(r.forced_automatic ? "Network (back to 'Automatic')" : 'Network');
  if (r.have_gprs_stats) {
    $('.gprs_stats').show(); $('#no_gprs_stats').hide();
    $.each(['sim_status', 'modem_type', 'modem_firmware_version', 'modem_serial_number', 'sim_ccid',
            'signal_strength', 'bit_error_rate', 'connection_type', 'apn_in_use', 'network', 'connection_duration',
            'module_temp_indication'], function(i, key) { cellularText('status_' + key, r[key]); });
    $('#status_module_temp_degrees').html(r.module_temp_degrees);
    cellularOptional('status_mobile_number', r.mobile_number);
    cellularOptional('status_assembly_number', r.assembly_number);
    cellularOptional('status_ppp_ip_address', r.ppp_ip_address);
    var gsm = String(r.connection_type || '').indexOf('GSM') == 0;
    $('#status_apn_in_use').prev().text(gsm ? 'APN In Use' : '');
    if (gsm) $('#carrier_apn_row').show(); else $('#carrier_apn_row').hide();
    $('#status_bit_error_rate').prev().text('Bit Error Rate');
    cellularPair('status_ppp_current_rxtx_packets', r.ppp_tx_packets_current, r.ppp_rx_packets_current);
    cellularPair('status_ppp_current_rxtx_bytes', r.ppp_tx_bytes_current, r.ppp_rx_bytes_current);
    cellularPair('status_ppp_total_rxtx_bytes', r.ppp_tx_bytes_total, r.ppp_rx_bytes_total);
  } else {
    $('.gprs_stats').hide(); $('#no_gprs_stats').show();
  }
  if (r.have_serial_stats) {
    $('.serial_stats').show(); $('#no_serial_stats').hide();
    cellularOptional('status_serial_message', r.serial_message);
    cellularPair('status_port_total_rxtx_packets', r.port_tx_packets_total, r.port_rx_packets_total);
  } else {
    $('.serial_stats').hide(); $('#no_serial_stats').show();
  }
}
function refreshCellularStatus() {
  if (!$('#status_tab').is(':visible') && !$('#cfg_refresh_network').prop('disabled')) {
    setTimeout(refreshCellularStatus, cellularRefreshInterval);
    return;
  }
  $.ajax({ url: cellularStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           data: JSON.stringify({ method: 'cellular_status', params: [], id: 2 }),
           success: OnCellularSuccess,
           error: function(request, status, error) { DisplayError(error + ' [' + status + ']'); },
           complete: function() { setTimeout(refreshCellularStatus, cellularRefreshInterval); } });
}
$(document).ready(function() {
  $('#cfg_cell_use_sim_pin').change(function() {
    $('#cfg_cell_sim_pin').prop('disabled', !$('#cfg_cell_use_sim_pin').is(':checked'));
  }).change();
  $('#cfg_cell_radiotech').change(function() { $('a[href="#gprs_tab"]').parent().show(); }).change();
  setTimeout(refreshCellularStatus, cellularRefreshInterval);
});
)JS";
}

}  // namespace orvelle

namespace orvelle {

namespace {

// Status blocks of the Wi-Fi pages, every value put in as text.
const char* const kWifiStatusScript = R"JS(
function wifiStatusBlock(area, sections) {
  var pre = $('<pre/>');
  $.each(sections, function(i, s) {
    pre.append($('<h2/>').text(s[0])).append(document.createTextNode($.trim(s[1] == null ? '' : String(s[1]))));
  });
  pre.append('<br/><br/>').append($('<b/>').text('(check system log file for more details)'));
  area.empty().append(pre);
}
)JS";

}  // namespace

void AccessPoint::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); });
}

void AccessPoint::render_config_tab() {
    forms::AccessPoint& f = ap.form;
    out() << "<div id=cfg_access_point><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table><tbody>\n";
    render_widget(f.enabled);
    render_widget(f.essid);
    out() << "<tr><td>Channel<i style=\"color:#800000\" id=\"channel_name_append\"></i></td><td><select name=\""
          << forms::apChannel << "\" id=\"ap_channel\"></select><input type=\"hidden\" name=\"" << forms::apChannel
          << "\" id=\"ap_channel_copy\" value=\"\" /></td></tr>\n";
    render_widget(f.country);
    render_hidden_widget(f.country_copy, "ap_country_copy_row");
    if (!ap.regulatory_domain.empty())
        render_widget(f.regulatory_domain);
    render_widget(f.security);
    render_widget(f.pass_phrase);
    render_widget(f.save);
    out() << "</tbody></table>\n</form></div>\n";
}

void AccessPoint::render_status_tab() {
    out() << "<div id=\"status_access_point\"><img src=\"" << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n";
}

void AccessPoint::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << kWifiStatusScript << "var apStatusUrl = " << scriptString(ap.status_url)
          << ";\nvar apRefreshInterval = " << ap.refresh_interval << ";\nvar apCountry = " << scriptString(ap.country)
          << ";\nvar apCurrentChannel = " << scriptString(ap.channel) << ";\nvar apChannelReadOnly = "
          << ap.channel_read_only << ";\nvar apNoAutoChannel = " << ap.no_auto_channel
          << ";\nvar apCountryReadOnly = " << ap.country_read_only << R"JS(;
function DisplayError(text) {
  $('#status_access_point').empty().append($('<div/>').text('Error: ' + text));
}
function apError(request, status, error) { DisplayError(error + '[' + status + ']'); }
function refreshAp() {
  if (!$('#status_tab').is(':visible')) {
    setTimeout(refreshAp, apRefreshInterval);
    return;
  }
  $.ajax({ url: apStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           data: JSON.stringify({ method: 'wifi_ap_status', params: [], id: 2 }),
           success: function(answer) {
             var r = (answer && answer.result) || {};
             if (!r.ap0_enabled) {
               $('#status_access_point').text('Not enabled');
             } else if (answer.error != null) {
               DisplayError(JSON.stringify(answer.error));
             } else {
               wifiStatusBlock($('#status_access_point'), [['Access Point interface', r.ap0_status],
                 ['Connected clients', r.connected_clients], ['DHCP leases', r.clients_dhcp_lease],
                 ['Syslog info (WiFi only)', r.status_from_syslog]]);
             }
           },
           error: apError,
           complete: function() { setTimeout(refreshAp, apRefreshInterval); } });
}
function updateChannelList(reply) {
  var r = (reply && reply.result) || {};
  var select = $('#ap_channel');
  select.empty().val('');
  $('#ap_country_code_copy').val(r.countryCode);
  var add = function(value, text) {
    var option = $('<option/>').attr('value', value).text(text);
    if (value == apCurrentChannel) option.prop('selected', true);
    select.append(option);
  };
  if (apNoAutoChannel != 1) add('0:', 'Automatic');
  $.each(r.channels || [], function(i, entry) {
    entry = String(entry);
    var colon = entry.indexOf(':');
    if (colon < 0) return;
    add(entry, '[' + entry.substring(0, colon) + '] ' + entry.substring(colon + 1) + ' MHz');
  });
  if (select.find('option:selected').length == 0 && select.find('option').length > 0)
    select.find('option').first().prop('selected', true);
  $('#ap_channel_copy').val(select.val() || '');
}
function apChannels(country, id) {
  $.ajax({ url: apStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           timeout: 5000, data: JSON.stringify({ method: 'wifi_get_channels', params: [country], id: id }),
           success: updateChannelList, error: apError, complete: function() {} });
}
function apCountryCodeChange(select) { apChannels($(select).val(), '147'); }
var apInputs = ['ap_ess_id', 'ap_channel', 'ap_channel_copy', 'ap_country_code', 'ap_country_code_copy',
                'ap_security', 'ap_pass_phrase'];
function hideAccessPoint() {
  $.each(apInputs, function(i, id) { $('#' + id).prop('disabled', true); });
}
function showAccessPoint() {
  $('#ap_ess_id').prop('disabled', false);
  if (apChannelReadOnly == 1) {
    $('#channel_name_append').text(' (readonly if WLAN enabled)');
    $('#ap_channel').prop('disabled', true);
    $('#ap_channel_copy').prop('disabled', false);
  } else {
    $('#channel_name_append').empty();
    $('#ap_channel').prop('disabled', false);
    $('#ap_channel_copy').prop('disabled', true);
    if (window.console) console.log('it is NOT readonly=' + apChannelReadOnly);
  }
  $('#ap_country_code').prop('disabled', apCountryReadOnly == 1);
  $.each(['ap_country_code_copy', 'ap_security', 'ap_pass_phrase'], function(i, id) {
    $('#' + id).prop('disabled', false);
  });
}
$(document).ready(function() {
  $('#ap_channel').change(function() { $('#ap_channel_copy').val($(this).val()); });
  $('#ap_enabled').change(function() {
    if ($(this).is(':checked')) showAccessPoint(); else hideAccessPoint();
  }).change();
  apChannels(apCountry, '258');
  setTimeout(refreshAp, apRefreshInterval);
});
)JS";
}

void Wlan::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); });
}

void Wlan::render_config_tab() {
    forms::Wlan& f = wlan.form;
    out() << "<div id=cfg_wlan><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table><tbody>\n";
    render_widget(f.enabled);
    render_widget(f.essid);
    render_widget(f.country);
    render_hidden_widget(f.country_copy, "wlan_country_copy_row");
    if (!wlan.regulatory_domain.empty())
        render_widget(f.regulatory_domain);
    render_widget(f.security);
    render_widget(f.identity);
    render_widget(f.pass_phrase);
    render_widget(f.quenda);
    render_widget(f.save);
    out() << "</tbody></table>\n</form></div>\n";
}

void Wlan::render_status_tab() {
    out() << "<div id=\"status_wlan\"><img src=\"" << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n";
}

void Wlan::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << kWifiStatusScript << "var wlanStatusUrl = " << scriptString(wlan.status_url)
          << ";\nvar wlanRefreshInterval = " << wlan.refresh_interval << ";\nvar wlanCountryReadOnly = "
          << wlan.country_read_only << R"JS(;
function DisplayError(text) {
  $('#status_wlan').empty().append($('<div/>').text('Error: ' + text));
}
function refreshClient() {
  if (!$('#status_tab').is(':visible')) {
    setTimeout(refreshClient, wlanRefreshInterval);
    return;
  }
  $.ajax({ url: wlanStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           data: JSON.stringify({ method: 'wifi_client_status', params: [], id: 2 }),
           success: function(answer) {
             var r = (answer && answer.result) || {};
             if (!r.client0_enabled) {
               $('#status_wlan').text('Not enabled');
             } else if (answer.error != null) {
               DisplayError(JSON.stringify(answer.error));
             } else {
               wifiStatusBlock($('#status_wlan'), [['Client Interface', r.client0_status],
                 ['Client Network', r.client0_ifconfig_status], ['Routing', r.Routing],
                 ['Syslog info (WiFi only)', r.status_from_syslog]]);
             }
           },
           error: function(request, status, error) { DisplayError(error + '[' + status + ']'); },
           complete: function() { setTimeout(refreshClient, wlanRefreshInterval); } });
}
function wlanSecurityChange() {
  var security = $('#wlan_security').val();
  $('#wlan_pass_phrase').prop('disabled', security == 'none');
  $('#wlan_identity').prop('disabled', security != 'wpa_eap');
}
$(document).ready(function() {
  $('#wlan_enabled').change(function() {
    if ($(this).is(':checked')) {
      $('#wlan_ess_id').prop('disabled', false);
      $('#wlan_country_code').prop('disabled', wlanCountryReadOnly == 1);
      $('#wlan_country_code_copy, #wlan_security').prop('disabled', false);
      wlanSecurityChange();
      $('#wlan_quenda').prop('disabled', false);
    } else {
      $.each(['wlan_ess_id', 'wlan_country_code', 'wlan_country_code_copy', 'wlan_security', 'wlan_identity',
              'wlan_pass_phrase', 'wlan_quenda'], function(i, id) { $('#' + id).prop('disabled', true); });
    }
  }).change();
  setTimeout(refreshClient, wlanRefreshInterval);
});
)JS";
}

namespace {

std::string hiddenInput(const std::string& name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + framework::escapeHtml(name) + "\" value=\"" + framework::escapeHtml(value) +
           "\" />";
}

const char* const kRuleHeader = "<tr><th>Protocol</th><th>Source Port</th><th></th><th>Dest IP Address</th><th>Dest Port</th>";

}  // namespace

void PortForwarding::render_page() {
    Base::render_page();
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\"><li><a href=\"#config_tab\">"
             "Configuration</a></li><li><a href=\"#status_tab\">Status</a></li></ul>\n"
             "<div id=\"config_tab\" class=\"tabdiv\">\n";
    render_config_tab();
    out() << "</div>\n<div id=\"status_tab\" class=\"tabdiv\">\n";
    render_status_tab();
    out() << "</div>\n</div>\n";
}

void PortForwarding::render_config_tab() {
    using framework::escapeHtml;
    out() << "<div class=\"forwarding_form\">\n<div class=\"forwarding_form_table\"><h3>Preset Rules</h3><table>\n"
          << kRuleHeader << "</tr>\n";
    for (const auto& [key, entry] : forwarding.preset_rules)
        out() << "<tr class=\"forwarding_form_row\"><td>" << (key.protocol == 0 ? "TCP" : "UDP") << "</td><td>"
              << key.source_port << "</td><td>:</td><td>" << escapeHtml(entry.destination_ip) << "</td><td>"
              << entry.destination_port << "</td></tr>\n";
    out() << "</table></div>\n<div class=\"forwarding_form_table\"><h3>User Rules</h3><table>\n" << kRuleHeader
          << "<th></th></tr>\n";
    // The open row: "editing" true and a plain decimal "rowId".
    const std::string& posted = forwarding.general_form.row_id.value();
    const bool numbered = !posted.empty() && posted.size() <= 19 && posted.find_first_not_of("0123456789") == std::string::npos;
    const std::uint64_t open = numbered ? std::stoull(posted) : 0;
    const bool editing = forwarding.general_form.editing.value() == "true" && numbered;
    std::uint64_t i = 0;
    forms::PortForwardingEditRule& e = forwarding.edit_rule_form;
    for (const auto& [key, entry] : forwarding.user_rules) {
        out() << "<form method=\"post\" action=\"\">";
        render_csrf();
        out() << "<tr id=\"row_" << i << "\" class=\"forwarding_form_row\">"
              << hiddenInput("editing", forwarding.general_form.editing.value()) << hiddenInput("rowId", std::to_string(i));
        if (editing && open == i) {
            out() << "<td>";
            render_widget(e.protocol);
            out() << hiddenInput("protocolOld", e.protocol.selectedId()) << "</td><td>";
            render_widget(e.source_port);
            out() << hiddenInput("sourcePortOld", e.source_port.set() ? std::to_string(e.source_port.value()) : "")
                  << "</td><td>:</td><td>";
            render_widget(e.destination_ip);
            out() << hiddenInput("destinationIPOld", e.destination_ip.value()) << "</td><td>";
            render_widget(e.destination_port);
            out() << hiddenInput("destinationPortOld",
                                 e.destination_port.set() ? std::to_string(e.destination_port.value()) : "")
                  << "</td><td>";
            render_widget(e.save);
            render_widget(e.cancel);
            out() << "</td>";
        } else {
            const bool tcp = key.protocol == 0;
            out() << "<td>" << (tcp ? "TCP" : "UDP") << hiddenInput("protocol", tcp ? "tcp" : "udp") << "</td><td>"
                  << key.source_port << hiddenInput("sourcePort", std::to_string(key.source_port))
                  << "</td><td>:</td><td>" << escapeHtml(entry.destination_ip)
                  << hiddenInput("destinationIP", entry.destination_ip) << "</td><td>" << entry.destination_port
                  << hiddenInput("destinationPort", std::to_string(entry.destination_port))
                  << "</td><td><input type=\"submit\" name=\"edit\" value=\"Edit\" />"
                     "<input type=\"submit\" name=\"delete\" value=\"Delete\" /></td>";
        }
        out() << "</tr></form>\n";
        ++i;
    }
    forms::PortForwardingAddRule& a = forwarding.add_rule_form;
    out() << "<form method=\"post\" action=\"\">";
    render_csrf();
    out() << "<tr id=\"row_" << i << "\" class=\"forwarding_form_row\">" << hiddenInput("rowId", std::to_string(i)) << "<td>";
    render_widget(a.protocol);
    out() << "</td><td>";
    render_widget(a.source_port);
    out() << "</td><td>:</td><td>";
    render_widget(a.destination_ip);
    out() << "</td><td>";
    render_widget(a.destination_port);
    out() << "</td><td>";
    render_widget(a.add);
    out() << "</td></tr></form>\n</table></div>\n</div>\n";
}

void PortForwarding::render_status_tab() {
    out() << "<div class=\"command_output\" id=\"port_forwarding_status\"><img src=\""
          << framework::escapeHtml(content.media_root + "/images/spinner.gif") << "\" alt=\"\" /></div>\n";
}

void PortForwarding::render_scripts() {
    BaseTabbed::render_scripts();
    out() << "var forwardingStatusUrl = " << scriptString(forwarding.status_url)
          << ";\nvar forwardingRefreshInterval = " << forwarding.refresh_interval << R"JS(;
function forwardingText(text) {
  return $('<pre/>').text($.trim(text == null ? '' : String(text)));
}
)JS" << requestPollScript("refreshPortForwardingStatus", "port_forwarding_status", "port_forwarding_status",
                             "forwardingStatusUrl", "forwardingRefreshInterval",
                             "          shown.append($('<h3/>').text('Packet Filtering')).append(forwardingText(r.filtering)).append('<br/>');\n"
                             "          shown.append($('<h3/>').text('NAT Settings')).append(forwardingText(r.nat));");
}

}  // namespace orvelle

namespace orvelle {


void Ntpd::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); },
                    "ntpd_config_tab", "ntpd_status_tab");
}

void Ntpd::render_config_tab() {
    out() << "<div id=\"ntpd_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(ntpd.form);
    out() << "</table>\n</form></div>\n";
}

void Ntpd::render_status_tab() {
    out() << "<div id=\"ntpd_status\"><img src=\"" << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n";
}

void Ntpd::render_scripts() {
    BaseFormTabbed::render_scripts();
    const framework::Submit& sync = ntpd.sync_form.sync;
    out() << "var statusUrl = " << scriptString(ntpd.status_url)
          << ";\nvar statusRefreshInterval = " << ntpd.refresh_interval
          << ";\nvar ntpdToken = " << scriptString(content.csrf_token) << ";\nvar ntpdSyncValue = "
          << scriptString(sync.value()) << ";\nvar ntpdSyncId = " << scriptString(sync.id()) << ";\n"
          << kOutputBlock << R"JS(function show(area, r) {
  area.append($('<h3/>').text('State'));
  if (r.isChronyd) {
    area.append($('<div class="command_output"/>').text(r.running ? 'Running' : 'Stopped'));
    if (!r.running) return;
    area.append($('<h3/>').text('Tracking')).append(outputBlock(r.tracking));
    // The button posts back to this page with the page's token, as the configuration form does.
    var button = $('<input type="submit" name="submit"/>').attr('id', ntpdSyncId).val(ntpdSyncValue);
    area.append($('<form method="post" action=""/>')
        .append($('<input type="hidden" name="csrf_token"/>').val(ntpdToken))
        .append($('<p/>').append($('<span class="cppcms_form_input"/>').append(button))));
    area.append($('<p/>').text('(Synchronize system time immediately to a reachable source)'));
    area.append($('<h3/>').text('Sources')).append(outputBlock(r.rawOutput));
    area.append($('<h3/>').text('Clients')).append(outputBlock(r.clients));
    return;
  }
  var table = $('<table/>');
  function row(name, value) { table.append($('<tr/>').append($('<th/>').text(name)).append($('<td/>').text(value))); }
  if (r.running) {
    row('Running', 'Yes');
    if (r.hasGps) {
      row('GPS', r.gpsSync ? 'Synchronised' : 'Not synchronised');
      row('PPS', r.ppsSync ? 'Synchronised' : 'Not synchronised');
    }
    row('Synchronised To', r.syncTo == null ? '' : String(r.syncTo));
  } else {
    row('Running', 'No');
  }
  area.append(table).append($('<h3/>').text('Raw Output')).append(outputBlock(r.rawOutput));
}
)JS" << pollScript("refreshNtpdStatus", "ntpd_status", "ntpd_status");
}

void DNSServer::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); });
}

void DNSServer::render_config_tab() {
    out() << "<div id=\"dns_server_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(dns.form);
    out() << "</table>\n</form></div>\n";
}

void DNSServer::render_status_tab() {
    out() << "<div id=\"dns_server_status\"><img src=\"" << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n";
}

void DNSServer::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var statusUrl = " << scriptString(dns.status_url) << ";\nvar statusRefreshInterval = "
          << dns.refresh_interval << ";\n"
          << kOutputBlock
          << "function show(area, r) {\n  area.append($('<h3/>').text('DNS Settings')).append(outputBlock(r.currentConf));\n}\n"
          << pollScript("refreshDNSServerStatus", "dns_server_status", "dns_server_status");
}

}  // namespace orvelle

namespace orvelle {

void OpenVPN::render_page() {
    static const char* const tabs[][2] = {{"common_config_tab", "Configuration"},
                                          {"file_config_tab", "File Configuration"},
                                          {"remote_config_tab", "Remote Configuration"},
                                          {"status_tab", "Status"}};
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\">";
    for (const auto& tab : tabs)
        out() << "<li><a href=\"#" << tab[0] << "\">" << tab[1] << "</a></li>";
    out() << "</ul>\n";
    const std::function<void()> bodies[] = {[this] { render_common_config_tab(); },
                                            [this] { render_file_config_tab(); },
                                            [this] { render_remote_config_tab(); }, [this] { render_status_tab(); }};
    for (std::size_t i = 0; i < 4; ++i) {
        out() << "<div id=\"" << tabs[i][0] << "\" class=\"tabdiv\">\n";
        bodies[i]();
        out() << "</div>\n";
    }
    out() << "</div>\n";
}

void OpenVPN::render_common_config_tab() {
    out() << "<div id=\"openvpn_common\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(vpn.form);
    out() << "</table>\n</form></div>\n";
}

void OpenVPN::render_file_config_tab() {
    out() << "<div id=\"openvpn_file\"><form method=\"post\" action=\"\" enctype=\"multipart/form-data\">";
    render_csrf();
    out() << "\n<table>\n";
    render_widget(vpn.file_form.file);
    out() << "<tr><th>Current configuration</th><td>" << escapeHtml(vpn.current_configuration) << "</td></tr>\n";
    render_widget(vpn.file_form.upload);
    out() << "</table>\n</form></div>\n";
}

void OpenVPN::render_remote_config_tab() {
    out() << "<div id=\"openvpn_remote\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(vpn.remote_form);
    out() << "</table>\n</form></div>\n";
}

void OpenVPN::render_status_tab() {
    out() << "<div class=\"command_output\" id=\"openvpn_status\"><img src=\""
          << escapeHtml(content.media_root + "/images/spinner.gif") << "\" alt=\"\" /></div>\n";
}

void OpenVPN::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var statusUrl = " << scriptString(vpn.status_url) << ";\nvar statusRefreshInterval = "
          << vpn.refresh_interval << ";\n"
          << kOutputBlock << R"JS(function show(area, r) {
  function table(rows) {
    var t = $('<table/>');
    $.each(rows, function(i, row) {
      t.append($('<tr/>').append($('<th/>').text(row[0])).append($('<td/>').text(row[1] == null ? '' : String(row[1]))));
    });
    return t;
  }
  area.append($('<h3/>').text('Connection')).append(table([
    ['Connection Status', r.connectionStatus],
    [r.isConnected === true ? 'Tunnel up time' : 'Tunnel down time', r.currentStateTimeString]]));
  area.append($('<h3/>').text('Configuration')).append(table([
    ['Configuration File', r.configurationFile], ['CA Certificate', r.caCertificate],
    ['Client Certificate', r.clientCertificate], ['Client Key', r.clientKey]]));
  area.append($('<h3/>').text('Server Details')).append(table([
    ['Server', r.server], ['Organization', r.organization], ['Organizational Unit', r.organizationalUnit],
    ['Client', r.client]]));
  area.append($('<h3/>').text('Log')).append(outputBlock(r.logOutput));
}
)JS" << pollScript("refreshOpenVPNStatus", "openvpn_status", "openvpn_status");
}

}  // namespace orvelle

namespace orvelle {

void Meshtra3D::render_page() {
    static const char* const tabs[][2] = {{"common_config_tab", "Configuration"},
                                          {"meshtra3d_mesh_tab", "Mesh"},
                                          {"meshtra3d_cellular_tab", "Cellular"},
                                          {"meshtra3d_openvpn_tab", "OpenVPN"},
                                          {"meshtra3d_status_tab", "Status"}};
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\">";
    for (const auto& tab : tabs)
        out() << "<li><a href=\"#" << tab[0] << "\">" << tab[1] << "</a></li>";
    out() << "</ul>\n";
    const std::function<void()> bodies[] = {[this] { render_common_config_tab(); }, [this] { render_mesh_tab(); },
                                            [this] { render_cellular_tab(); }, [this] { render_openvpn_tab(); },
                                            [this] { render_status_tab(); }};
    for (std::size_t i = 0; i < 5; ++i) {
        out() << "<div id=\"" << tabs[i][0] << "\" class=\"tabdiv\">\n";
        bodies[i]();
        out() << "</div>\n";
    }
    out() << "</div>\n";
}

void Meshtra3D::render_tab_form(const char* wrapper, framework::Form& form) {
    out() << "<div id=\"" << wrapper << "\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(form);
    out() << "</table>\n</form></div>\n";
}

void Meshtra3D::render_common_config_tab() {
    render_tab_form("meshtra3d_common", cloud.config_form);
}

void Meshtra3D::render_mesh_tab() {
    render_tab_form("meshtra3D_mesh_config", cloud.mesh_form);
}

void Meshtra3D::render_cellular_tab() {
    render_tab_form("meshtra3D_cellular_config", cloud.cellular_form);
}

void Meshtra3D::render_openvpn_tab() {
    render_tab_form("Meshtra3D_openvpn_config", cloud.openvpn_form);
}

void Meshtra3D::render_status_tab() {
    out() << "<div id=\"meshtra3d_status\"><img src=\"" << escapeHtml(content.media_root + "/images/spinner.gif")
          << "\" alt=\"\" /></div>\n";
}

void Meshtra3D::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var cloudStatusUrl = " << scriptString(cloud.status_url)
          << ";\nvar cloudRefreshInterval = " << cloud.refresh_interval << ";\n"
          << requestPollScript("refreshMeshtra3DStatus", "meshtra3d_status", "meshtra3d_status", "cloudStatusUrl",
                               "cloudRefreshInterval",
                               "          if (r.isConnected === true) shown.text('Connected to ' + r.serverAddress);\n"
                               "          else shown.text('Not Connected');");
}

}  // namespace orvelle
