// The service page: the cursor starts in the new serial's field when it can be edited, and the
// field shows how many of its 10 to 30 characters are typed.
$(document).ready(function() {
  var field = $('#cfg_new_assembly_sn');
  if (field.length == 0 || field.is(':disabled'))
    return;
  var count = $('<span id="cfg_new_assembly_sn_count" style="margin-left: 8px; color: #666;"></span>');
  field.after(count);
  var show = function() {
    var n = $.trim(field.val()).length;
    count.text(n + ' / 10-30');
    count.css('color', n >= 10 && n <= 30 ? '#363' : '#666');
  };
  field.on('input keyup change', show);
  show();
  field.focus();
});
