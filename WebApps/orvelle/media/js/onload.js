/* The pages' shared browser functions. */
var FormMessageType = { SuccessMessage: 1, FailureMessage: 2, StaticMessage: 4 };

function ClearFormResultMsg() {
  $('.form_result_msg').not('.static').remove();
}

function SetFormResultMsg(text, type) {
  ClearFormResultMsg();
  var box = $('<div class="form_result_msg"/>').text(text);
  box.addClass((type & FormMessageType.FailureMessage) ? 'failure' : 'success');
  if (type & FormMessageType.StaticMessage) box.addClass('static');
  $('#config_page_title').after(box);
}

function newXMLHttpRequest() {
  return new XMLHttpRequest();
}

function getFormElementByName(form, name) {
  var elements = form.elements;
  for (var i = 0; i < elements.length; i++)
    if (elements[i].name == name) return elements[i];
  return null;
}

$(document).ready(function() {
  $('.parentSideMenu > a').click(function(e) {
    var id = $(this).attr('id');
    if (id) $('.' + id).toggle();
  });
  $('li.selected').each(function() {
    $(this).show();
  });
});
