#include "framework/Http.h"
#include "views/Views.h"

namespace orvelle {

using framework::escapeHtml;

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
