// The page side of the launcher protocol: commands go to the host as JSON
// text written to the console; the host answers by calling fn_load,
// select_catagory and soundboost_info in the page.
(function () {
  window.nimbo = {
    send: function (command) {
      console.log(JSON.stringify(command));
    },
  };
  // Defaults that pages override; a call to a page without its own handler
  // is harmless.
  if (typeof window.fn_load !== "function") window.fn_load = function () {};
  if (typeof window.soundboost_info !== "function") window.soundboost_info = function () {};
  if (typeof window.select_catagory !== "function") window.select_catagory = function () {};
})();
