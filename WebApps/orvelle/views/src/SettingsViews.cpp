#include "framework/Http.h"
#include "views/Views.h"

namespace orvelle {

namespace {

using framework::escapeHtml;

const char* const kProgressBlock =
    "<div class=\"progress_block\" style=\"display: none;\">\n"
    "<div id=\"progress\" style=\"width: 402px; border: 1px solid black;\">"
    "<div id=\"progressbar\" style=\"width: 1px; background-color: #36c; height: 14px;\"></div></div>\n"
    "<div id=\"progresstext\"><span id=\"tp\"></span> <span id=\"bytes\"></span></div>\n"
    "</div>\n";

}  // namespace

// Reads names and texts in single or double quotes, numbers and true/false/null; anything that is
// not an object gives null. Nothing is evaluated.
const char* const kReadLiteralScript = R"JS(
function readLiteral(text) {
  if (typeof text != 'string') return null;
  var out = '', i = 0, n = text.length;
  while (i < n) {
    var c = text.charAt(i);
    if (c == "'" || c == '"') {
      var s = '';
      for (++i; i < n && text.charAt(i) != c; ++i) {
        var ch = text.charAt(i);
        if (ch == '\\' && i + 1 < n) {
          ch = text.charAt(++i);
          if (ch == 'u' && /^[0-9a-fA-F]{4}$/.test(text.substr(i + 1, 4))) {
            ch = String.fromCharCode(parseInt(text.substr(i + 1, 4), 16));
            i += 4;
          } else {
            ch = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f' }[ch] || ch;
          }
        }
        s += ch;
      }
      if (i >= n) return null;
      ++i;
      out += JSON.stringify(s);
    } else if (/[A-Za-z_$]/.test(c)) {
      var w = '';
      while (i < n && /[A-Za-z0-9_$]/.test(text.charAt(i))) w += text.charAt(i++);
      out += (w == 'true' || w == 'false' || w == 'null') ? w : JSON.stringify(w);
    } else {
      out += c;
      ++i;
    }
  }
  try {
    var v = JSON.parse(out);
    return (v && typeof v == 'object') ? v : null;
  } catch (e) {
    return null;
  }
}
function setAction(req, action) {
  req.done(function(text, status, xhr) {
    if (xhr.status != 200) return;
    var record = readLiteral(text);
    if (record) action(req, record);
  });
}
function UpdateProgressBar(value) {
  var received = Number(value.received), size = Number(value.size);
  if (!(size > 0) || isNaN(received)) {
    // nginx's last answer carries no counts: the upload is whole.
    if (value.state == 'done') $('#progressbar').width(400);
    return;
  }
  $('#progressbar').width(Math.round(400 * received / size));
  $('#bytes').text(received + ' / ' + size);
}
)JS";

void Firmware::render_content() {
    out() << "<div id=\"conf_hw_platform\" name=\"platform\" style=\"display: none;\">"
          << escapeHtml(firmware.platform) << "</div>\n";
    BaseFormTabbed::render_content();
}

void Firmware::render_page() {
    out() << kProgressBlock;
    render_two_tabs("Load", [this] { render_config_page(); }, [this] { render_status_page(); });
}

void Firmware::render_config_page() {
    out() << "<div id=\"component_config\"><form method=\"post\" enctype=\"multipart/form-data\" action=\""
          << escapeHtml(link("/settings/firmware")) << "\">";
    render_csrf();
    out() << "\n<table>\n<tr><th>Firmware Version(s)</th><td><pre>" << escapeHtml(firmware.versions)
          << "</pre></td></tr>\n";
    render_form(firmware.form);
    out() << "</table>\n</form></div>\n";
}

void Firmware::render_status_page() {
    out() << "<div id=\"component_status\"><table>\n<tr><th>Firmware Version(s)</th><td><pre>"
          << escapeHtml(firmware.versions) << "</pre></td></tr>\n<tr><th>FW Tool</th><td><pre>"
          << escapeHtml(firmware.fwtool_status) << "</pre></td></tr>\n<tr><th>Base</th><td>"
          << escapeHtml(firmware.base_version) << "</td></tr>\n</table></div>\n";
}

void Firmware::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << kReadLiteralScript << "var fwStatusUrl = " << scriptString(firmware.status_url)
          << ";\nvar fwUploadUrl = " << scriptString(link("/settings/firmware"))
          << ";\nvar fwInternalServer = " << (firmware.using_internal_server ? "true" : "false") << R"JS(;
var fwPoll = null;
function PrepareFWUpgrade() {
  $.ajax({ url: fwStatusUrl, type: 'POST', contentType: 'application/json', dataType: 'json',
           data: JSON.stringify({ method: 'prepare_fw_upgrade', params: [], id: 20 }) });
}
function OnUploadProgress(req, value) {
  $('#tp').text(value.state);
  if (value.state == 'done' || value.state == 'uploading') UpdateProgressBar(value);
  if (value.state == 'done') {
    $('#tp').text('Copying file: please wait...');
    $('#bytes').text('');
    clearInterval(fwPoll);
  }
}
function PollUploadProgress(id) {
  setAction($.ajax({ url: '/progress', type: 'GET', dataType: 'text', cache: false,
                     headers: { 'X-Progress-Id': id } }), OnUploadProgress);
}
function ShowUpload(form) {
  var id = '';
  for (var i = 0; i < 32; ++i) id += '0123456789abcdef'.charAt(Math.floor(Math.random() * 16));
  $(form).attr('action', fwUploadUrl + '?X-Progress-ID=' + id);
  $(form).hide();
  $('#tabcontainer').hide();
  $('.progress_block').show();
  if (fwInternalServer) {
    $('#tp').text('Copying file: please wait...');
  } else {
    fwPoll = setInterval(function() { PollUploadProgress(id); }, 1000);
  }
}
$(document).ready(function() {
  var form = $('form').first();
  if (form.find('[name="fwupload"]').length == 0) return;
  form.submit(function() {
    PrepareFWUpgrade();
    SetFormResultMsg('Do not leave this page or file upload will fail', FormMessageType.StaticMessage);
    ShowUpload(this);
    return true;
  });
});
)JS";
}

void FirmwareUpgradeProgress::render_page() {
    out() << kProgressBlock;
}

void FirmwareUpgradeProgress::render_scripts() {
    Base::render_scripts();
    out() << kReadLiteralScript << "var fwStatusUrl = " << scriptString(firmware.status_url)
          << ";\nvar fwRebootUrl = " << scriptString(link("/settings/reboot") + "?type=finishedUpgrade")
          << ";\nvar fwFailedUrl = " << scriptString(link("/settings/firmware") + "?type=failedUpgrade") << R"JS(;
var fwPoll = null;
function OnUpgradeProgress(req, record) {
  $('#tp').text(record.state);
  if ($.inArray(record.state, ['done', 'upgrading', 'finishing', 'ram', 'flash']) >= 0) UpdateProgressBar(record);
  if (record.state == 'done') {
    clearInterval(fwPoll);
    var box = $('.form_result_msg').first();
    if (box.length == 0) {
      SetFormResultMsg('Firmware upgraded successfully', FormMessageType.SuccessMessage);
    } else {
      box.text('Firmware upgraded successfully').show();
    }
    window.location.href = fwRebootUrl;
  } else if (record.state == 'failed') {
    clearInterval(fwPoll);
    SetFormResultMsg('Upgrade Failed', FormMessageType.FailureMessage | FormMessageType.StaticMessage);
    window.location.href = fwFailedUrl;
  }
}
function PollUpgradeProgress() {
  var req = $.ajax({ url: fwStatusUrl, type: 'POST', contentType: 'application/json', dataType: 'text',
                     data: '{"method":"fw_upgrade_status","params":[],"id":88}' });
  setAction(req, function(r, answer) {
    var record = readLiteral(answer.result);
    if (record) OnUpgradeProgress(r, record);
  });
}
$(document).ready(function() {
  SetFormResultMsg('Please wait while firmware is upgraded', FormMessageType.StaticMessage);
  $('.progress_block').show();
  fwPoll = setInterval(PollUpgradeProgress, 1000);
});
)JS";
}

void About::render_page() {
    out() << "<table>\n";
    for (const auto& [group, files] : about.packages) {
        out() << "<tr id=\"" << escapeHtml(group) << "\"><td><b>" << escapeHtml(group) << "</b><ul class=\"ossnav\">";
        for (const data::OSSFile& file : files) {
            out() << "<li><i><a class=\"ossnav\" href=\""
                  << escapeHtml("/config/settings/about/" + group + "/" + file.name + "#" + group) << "\">"
                  << escapeHtml(file.name) << "</a></i>";
            if (!file.text.empty())
                out() << "<pre>" << escapeHtml(file.text) << "</pre>";
            out() << "</li>";
        }
        out() << "</ul></td></tr>\n";
    }
    out() << "</table>\n";
}

void About::render_scripts() {
    BaseFormTabbed::render_scripts();
}

void Reboot::render_page() {
    out() << "<form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    for (framework::Widget* w : reboot.form.widgets()) {
        out() << "<tr><th>";
        if (w->hasMessage())
            out() << escapeHtml(w->message());
        out() << "</th><td>" << w->renderInput() << "</td></tr>\n";
    }
    out() << "</table>\n</form>\n";
}

void WaitReboot::render_content() {
    out() << "<div id=\"lan_ipaddr\" style=\"display: none;\">" << escapeHtml(reboot.current_ip)
          << "</div>\n<div id=\"spc_lan_ipaddr\" style=\"display: none;\">" << escapeHtml(reboot.configured_ip)
          << "</div>\n";
    Base::render_content();
}

void WaitReboot::render_scripts() {
    Base::render_scripts();
    out() << "var rebootWaitSeconds = " << reboot.wait_seconds << R"JS(;
var rebootCounter = 0, rebootCheckSent = false, rebootTimer = null;
function rebootMessage(text, type) {
  var box = $('#reboot_msg');
  if (box.length == 0) box = $('<div id="reboot_msg" class="form_result_msg static"/>').prependTo('body');
  box.removeClass('success failure').addClass((type & FormMessageType.FailureMessage) ? 'failure' : 'success');
  box.text(text);
}
function send_check_request() {
  $.ajax({ url: '/', type: 'GET', timeout: 5000, cache: false,
           complete: function(xhr) {
             if (xhr.status == 200) {
               rebootMessage('Device has finished rebooting ', FormMessageType.SuccessMessage);
               clearInterval(rebootTimer);
               window.location.href = window.location.protocol + '//' + window.location.host + '/';
             } else {
               send_check_request();
             }
           } });
}
function check_reboot() {
  ++rebootCounter;
  rebootMessage('Device is rebooting... ' + (rebootWaitSeconds - rebootCounter), FormMessageType.StaticMessage);
  if (rebootCounter < 20) return;
  if (!rebootCheckSent) {
    rebootCheckSent = true;
    send_check_request();
  }
  if (rebootCounter > rebootWaitSeconds) {
    clearInterval(rebootTimer);
    var now = $.trim($('#lan_ipaddr').text()), next = $.trim($('#spc_lan_ipaddr').text());
    if (now == window.location.hostname && next != '' && next != now) {
      rebootMessage('Redirecting to ' + next, FormMessageType.StaticMessage);
      window.location.href = 'http://' + next + '/';
    } else {
      rebootMessage('ERROR: Device is not responding', FormMessageType.FailureMessage | FormMessageType.StaticMessage);
    }
  }
}
function start_reboot_countdown() {
  rebootMessage('Device is rebooting... ', FormMessageType.StaticMessage);
  rebootCounter = 0;
  rebootCheckSent = false;
  rebootTimer = setInterval(check_reboot, 1000);
}
$(document).ready(function() {
  start_reboot_countdown();
  $('#banner, #content, #footer').fadeOut(500);
});
)JS";
}

void Advanced::render_page() {
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\">"
             "<li><a href=\"#advanced_password_tab\">Passwords</a></li>"
             "<li><a href=\"#advanced_syslog_tab\">System Log</a></li></ul>\n"
             "<div id=\"advanced_password_tab\" class=\"tabdiv\">\n";
    render_password_tab();
    out() << "</div>\n<div id=\"advanced_syslog_tab\" class=\"tabdiv\">\n";
    render_syslog_tab();
    out() << "</div>\n</div>\n";
}

void Advanced::render_administration_tab() {
    out() << "<div id=\"advanced_administration\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n<tr><th colspan=\"2\">" << escapeHtml(advanced.log_partition) << "</th></tr>\n<tr><th colspan=\"2\">"
          << escapeHtml(advanced.data_partition) << "</th></tr>\n";
    render_form(advanced.administration);
    out() << "</table>\n</form></div>\n";
}

void Advanced::render_password_tab() {
    out() << "<div id=\"advanced_password\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(advanced.web_password);
    out() << "</table>\n</form></div>\n";
}

void Advanced::render_configuration_tab() {
    out() << "<div id=\"advanced_configuration\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n";
    render_widget(advanced.configuration.backup);
    out() << "</table>\n</form></div>\n";
}

void Advanced::render_syslog_tab() {
    out() << "<div id=\"advanced_syslog\"><form method=\"post\" action=\"\" enctype=\"multipart/form-data\">";
    render_csrf();
    out() << "\n<table>\n";
    render_form(advanced.syslog);
    out() << "</table>\n</form>\n<h3>Recent Log Entries</h3>\n<div class=\"command_output\" id=\"advanced_syslog_dynamic\">"
             "<img src=\""
          << escapeHtml(content.media_root + "/images/spinner.gif") << "\" alt=\"\" /></div>\n</div>\n";
}

void Advanced::render_scripts() {
    // The page numbers its actions' tabs 0 to 4; of the two shown, the system log is the page's 3.
    const std::int32_t page = advanced.active_tab;
    advanced.active_tab = page == 3 ? 1 : 0;
    BaseFormTabbed::render_scripts();
    advanced.active_tab = page;
    out() << "var advancedStatusUrl = " << scriptString(advanced.status_url)
          << ";\nvar advancedRefreshInterval = " << advanced.refresh_interval << R"JS(;
function DisplayError(text) {
  $('#advanced_syslog_dynamic').empty().append($('<div/>').text('Error retrieving log: ' + text));
}
function refreshSyslog() {
  if (!$('#advanced_syslog').is(':visible')) {
    setTimeout(refreshSyslog, advancedRefreshInterval);
    return;
  }
  $.ajax({ url: advancedStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8', dataType: 'json',
           data: JSON.stringify({ method: 'tail_syslog', params: [], id: 2 }),
           success: function(answer) {
             if (answer && answer.error == null) {
               var r = answer.result || {};
               $('#advanced_syslog_dynamic').empty().append($('<pre/>').text($.trim(r.tail == null ? '' : String(r.tail))));
             } else {
               DisplayError(answer ? JSON.stringify(answer.error) : 'no answer');
             }
           },
           error: function(request, status, error) { DisplayError(error + '[' + status + ']'); },
           complete: function() { setTimeout(refreshSyslog, advancedRefreshInterval); } });
}
$(document).ready(function() { setTimeout(refreshSyslog, advancedRefreshInterval); });
)JS";
}

}  // namespace orvelle
