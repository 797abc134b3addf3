// The host page's behaviour: each strategy's own settings show only while that strategy is chosen.

document.addEventListener('DOMContentLoaded', function () {
    toggleTollovarOptions();
    toggleQuillonOptions();
    document.getElementById('session_form').addEventListener('submit', startSession);
});

// Hands the form's values to the host application, which saves them and starts the session.
function startSession(event) {
    event.preventDefault();
    var values = {};
    new FormData(event.target).forEach(function (value, key) {
        values[key] = value;
    });
    if (window.hostBridge && typeof window.hostBridge.start_session === 'function') {
        window.hostBridge.start_session(values);
    }
}

function toggleQuillonOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var quillonOptions = document.getElementById('option_menu_quillon_container');
    var quillonMenu = document.getElementById('option_menu_quillon');

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Quillon') {
            quillonOptions.classList.remove('hidden');
            quillonMenu.setAttribute('required', 'required');
        } else {
            quillonOptions.classList.add('hidden');
            quillonMenu.removeAttribute('required');
            quillonMenu.value = "";
        }
    });
}

function toggleTollovarOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var tollovarOptions = document.getElementById('tollovar_center_container');
    var tollovarInput = document.getElementById('tollovar_center_input');

    // Event listener for strategy selection
    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Tollovar') {
            tollovarOptions.classList.remove('hidden');
            tollovarInput.setAttribute('required', 'required');
        } else {
            tollovarOptions.classList.add('hidden');
            tollovarInput.removeAttribute('required');
            tollovarInput.value = "";
        }
    });
}
