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
