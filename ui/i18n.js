// The message table of the pages: every text they show, in the four interface
// languages, and the few operations that pick and fill a text, among them the one
// rule for what of a server's value counts as text to show (`textOf`).
//
// Loaded as a plain script it publishes window.KAVRO_I18N; loaded by a module
// loader with an export object (node's tests) it becomes that export and puts
// nothing on the global object. It holds no state and touches no element.
(function (root) {
  'use strict';

  // Column order of the rows below. Russian comes first: it is the reference
  // text and the fallback for every other language.
  const COLUMNS = ['ru', 'en', 'es', 'pt-BR'];

  // One row per key: [Russian, English, Spanish (Latin America), Portuguese (Brazil)].
  // Placeholders are "{name}"; the names are the ones the callers pass.
  const ROWS = {
    // Toolbar and capture panel
    startLesson: ['Начать урок', 'Start lesson', 'Iniciar clase', 'Iniciar aula'],
    endLesson: ['Завершить урок', 'End lesson', 'Terminar clase', 'Encerrar aula'],
    chTutor: ['Преподаватель', 'Teacher', 'Profesor', 'Professor'],
    chStudent: ['Ученик', 'Student', 'Estudiante', 'Aluno'],
    navCalendar: ['Календарь', 'Calendar', 'Calendario', 'Agenda'],
    navReports: ['Конспекты', 'Notes', 'Apuntes', 'Resumos'],
    welcomeTitle: ['Готов к уроку', 'Ready for your lesson', 'Listo para tu clase', 'Pronto para a aula'],
    welcomeTagline: ['помощник преподавателя', 'the teacher’s assistant', 'el asistente del profesor', 'o assistente do professor'],
    welcomeBody: [
      'Нажмите **Начать урок** — Kavro тихо записывает всё для **конспекта**: ваш голос, звук ученика и кадры доски. Исходный звук нужен только для конспекта и сразу после этого удаляется.',
      'Press **Start lesson** — Kavro quietly records for your **lesson notes**: your voice, the student’s audio and board frames. Raw audio is used only to build the notes and is deleted right after.',
      'Pulsa **Iniciar clase** y Kavro grabará discretamente lo necesario para tus **apuntes de clase**: tu voz, el audio del estudiante y capturas de la pizarra. El audio original solo se usa para preparar los apuntes y se borra justo después.',
      'Clique em **Iniciar aula** — o Kavro grava discretamente para o seu **resumo da aula**: sua voz, o áudio do aluno e imagens da lousa. O áudio bruto só é usado para montar o resumo e é apagado logo depois.',
    ],
    helpTitle: ['Как пользоваться Kavro', 'How to use Kavro', 'Cómo usar Kavro', 'Como usar o Kavro'],
    sessionStudentNeed: ['Выберите ученика, чтобы начать урок', 'Choose a student to start the lesson', 'Elige un estudiante para iniciar la clase', 'Escolha um aluno para iniciar a aula'],
    sessionStudentNone: ['Без ученика', 'No student', 'Sin estudiante', 'Sem aluno'],
    sessionStudentPick: ['Выберите ученика', 'Choose a student', 'Elige un estudiante', 'Escolha um aluno'],
    sessionErrStart: ['Не удалось начать урок. Попробуйте ещё раз; если не получится, перезапустите Kavro.', 'The lesson could not be started. Try again; if it keeps failing, restart Kavro.', 'No se pudo iniciar la clase. Inténtalo de nuevo; si sigue fallando, reinicia Kavro.', 'Não foi possível iniciar a aula. Tente de novo; se continuar falhando, reinicie o Kavro.'],
    sessionErrStop: ['Не удалось остановить запись. Попробуйте ещё раз; если не получится, перезапустите Kavro.', 'The recording could not be stopped. Try again; if it keeps failing, restart Kavro.', 'No se pudo detener la grabación. Inténtalo de nuevo; si sigue fallando, reinicia Kavro.', 'Não foi possível parar a gravação. Tente de novo; se continuar falhando, reinicie o Kavro.'],
    sessionErrAudio: ['Не удалось открыть микрофон или звук компьютера. Проверьте устройства: Настройки → Звук, и попробуйте ещё раз.', 'Could not open the microphone or the computer sound. Check the devices in Settings → Audio and try again.', 'No se pudo abrir el micrófono ni el sonido de la computadora. Revisa los dispositivos en Configuración → Audio e inténtalo de nuevo.', 'Não foi possível abrir o microfone ou o som do computador. Confira os dispositivos em Configurações → Áudio e tente de novo.'],

    // Update banner
    updAvailable: ['Доступна версия {version}', 'Version {version} is available', 'La versión {version} está disponible', 'A versão {version} está disponível'],
    updInstall: ['Обновить', 'Update', 'Actualizar', 'Atualizar'],
    updLater: ['Позже', 'Later', 'Más tarde', 'Mais tarde'],
    updInstalling: ['Обновляем… Kavro сейчас перезапустится', 'Updating… Kavro will restart in a moment', 'Actualizando… Kavro se reiniciará en un momento', 'Atualizando… O Kavro vai reiniciar em instantes'],
    updFailed: ['Не удалось обновить Kavro. Попробуем позже', 'Could not update Kavro. We will try again later', 'No se pudo actualizar Kavro. Lo intentaremos más tarde', 'Não foi possível atualizar o Kavro. Vamos tentar de novo mais tarde'],

    // Lesson-length notice
    limitEndingSoon: ['Урок скоро завершится: осталось {mins}. Добавить 5 минут?', 'The lesson ends soon: {mins} left. Add 5 minutes?', 'La clase termina pronto: quedan {mins}. ¿Agregar 5 minutos?', 'A aula termina em breve: faltam {mins}. Adicionar 5 minutos?'],
    limitAdd: ['+5 минут', '+5 minutes', '+5 minutos', '+5 minutos'],
    limitOk: ['Понятно', 'OK', 'Entendido', 'Entendi'],
    limitEnded: ['Время урока вышло, запись остановлена.', 'The lesson time is up, recording has stopped.', 'Se acabó el tiempo de la clase; la grabación se detuvo.', 'O tempo da aula acabou; a gravação foi interrompida.'],
    limitErrExtend: ['Не удалось продлить урок. Попробуйте ещё раз.', 'The lesson could not be extended. Try again.', 'No se pudo extender la clase. Inténtalo de nuevo.', 'Não foi possível estender a aula. Tente de novo.'],
    limitErr_no_session: ['Урок уже закончился — продлевать нечего.', 'The lesson has already ended: there is nothing to extend.', 'La clase ya terminó: no hay nada que extender.', 'A aula já terminou: não há o que estender.'],
    limitErr_no_server: ['Продлить урок можно только при подключении к серверу: войдите в Настройки → Аккаунт.', 'The lesson can be extended only when connected to the server: sign in under Settings → Account.', 'La clase solo se puede extender con conexión al servidor: inicia sesión en Configuración → Cuenta.', 'A aula só pode ser estendida com conexão ao servidor: entre em Configurações → Conta.'],

    // Settings dialog
    settingsTitle: ['Настройки', 'Settings', 'Configuración', 'Configurações'],
    settingsModalTitle: ['Настройки', 'Settings', 'Configuración', 'Configurações'],
    settingsDone: ['Готово', 'Done', 'Listo', 'Concluir'],
    tabServer: ['Аккаунт', 'Account', 'Cuenta', 'Conta'],
    tabAudio: ['Звук', 'Audio', 'Audio', 'Áudio'],
    tabView: ['Оформление', 'Appearance', 'Apariencia', 'Aparência'],
    tabPartner: ['Партнёрам', 'Partners', 'Socios', 'Parceiros'],
    lblTheme: ['Тема', 'Theme', 'Tema', 'Tema'],
    lblAccount: ['Аккаунт', 'Account', 'Cuenta', 'Conta'],
    lblTutorMic: ['Ваш микрофон', 'Your microphone', 'Tu micrófono', 'Seu microfone'],
    lblStudentAudio: ['Звук ученика', 'Student audio', 'Audio del estudiante', 'Áudio do aluno'],
    lblPermissions: ['Разрешения', 'Permissions', 'Permisos', 'Permissões'],
    lblLanguage: ['Язык', 'Language', 'Idioma', 'Idioma'],
    themeLight: ['Светлая', 'Light', 'Clara', 'Claro'],
    themeDark: ['Тёмная', 'Dark', 'Oscura', 'Escuro'],
    themeSystem: ['Как в системе', 'System', 'Del sistema', 'Do sistema'],
    chkAutostart: ['Запускать Kavro при входе в систему', 'Start Kavro when I log in', 'Abrir Kavro al iniciar sesión', 'Abrir o Kavro ao iniciar a sessão'],
    devDefaultMic: ['Микрофон по умолчанию', 'Default microphone', 'Micrófono predeterminado', 'Microfone padrão'],
    devSystemLoopback: ['Звук компьютера (основной выход)', 'Computer sound (default output)', 'Sonido de la computadora (salida predeterminada)', 'Som do computador (saída padrão)'],
    devMacCoreAudioTap: ['Звук компьютера (Core Audio)', 'Computer sound (Core Audio)', 'Sonido de la computadora (Core Audio)', 'Som do computador (Core Audio)'],
    devMacSck: ['Звук компьютера (через запись экрана)', 'Computer sound (via screen recording)', 'Sonido de la computadora (mediante grabación de pantalla)', 'Som do computador (via gravação de tela)'],
    devStudentOff: ['Не записывать звук ученика', 'Do not record the student', 'No grabar al estudiante', 'Não gravar o aluno'],
    devLoopback: ['Звук из: {label}', 'Sound from {label}', 'Sonido de {label}', 'Som de {label}'],
    devInput: ['Вход: {label}', 'Input: {label}', 'Entrada: {label}', 'Entrada: {label}'],
    phAcctEmail: ['E-mail', 'Email', 'Correo electrónico', 'E-mail'],
    phAcctPassword: ['Пароль (не меньше 8 символов)', 'Password (at least 8 characters)', 'Contraseña (mínimo 8 caracteres)', 'Senha (mínimo de 8 caracteres)'],
    btnSignIn: ['Войти', 'Sign in', 'Iniciar sesión', 'Entrar'],
    btnUpgrade: ['Задать пароль', 'Set password', 'Crear contraseña', 'Definir senha'],
    btnLogout: ['Выйти', 'Sign out', 'Cerrar sesión', 'Sair'],
    btnLogoutAll: ['Выйти на всех устройствах', 'Sign out everywhere', 'Cerrar sesión en todos los dispositivos', 'Sair de todos os dispositivos'],
    btnRefreshPerms: ['Запросить доступ', 'Request access', 'Solicitar acceso', 'Solicitar acesso'],
    btnOpenMicSettings: ['Настройки микрофона', 'Microphone settings', 'Configuración del micrófono', 'Configurações do microfone'],
    btnOpenScreenSettings: ['Настройки записи экрана', 'Screen recording settings', 'Configuración de grabación de pantalla', 'Configurações de gravação de tela'],

    // Settings that cannot be saved
    settingsNotKept: [
      'Kavro не смог прочитать файл настроек при запуске и работает с настройками по умолчанию. Изменения, сделанные сейчас, в том числе вход в аккаунт, сохранятся только до закрытия Kavro.',
      'Kavro could not read its settings file when it started, so it is using the default settings. Changes you make now, signing in included, will last only until Kavro is closed.',
      'Kavro no pudo leer su archivo de configuración al iniciarse y está usando la configuración predeterminada. Los cambios que hagas ahora, incluido el inicio de sesión, solo durarán hasta que cierres Kavro.',
      'O Kavro não conseguiu ler o arquivo de configurações ao iniciar e está usando as configurações padrão. As alterações feitas agora, inclusive o login, só valem até o Kavro ser fechado.',
    ],
    authNotKept: [
      'Kavro не смог прочитать файл настроек при запуске, поэтому вход сохранится только до закрытия Kavro: при следующем запуске войти придётся снова.',
      'Kavro could not read its settings file when it started, so this sign-in will last only until Kavro is closed: you will have to sign in again next time.',
      'Kavro no pudo leer su archivo de configuración al iniciarse, así que esta sesión solo durará hasta que cierres Kavro: la próxima vez tendrás que iniciar sesión de nuevo.',
      'O Kavro não conseguiu ler o arquivo de configurações ao iniciar, então este login só vale até o Kavro ser fechado: da próxima vez será preciso entrar de novo.',
    ],
    settingsSaveFailed: [
      'Не удалось сохранить настройки ({detail}). Остаются прежние настройки.',
      'The settings could not be saved ({detail}). The previous settings remain.',
      'No se pudo guardar la configuración ({detail}). Se mantiene la configuración anterior.',
      'Não foi possível salvar as configurações ({detail}). As configurações anteriores continuam valendo.',
    ],
    settingsSaveFailedNoReason: [
      'Не удалось сохранить настройки. Остаются прежние настройки.',
      'The settings could not be saved. The previous settings remain.',
      'No se pudo guardar la configuración. Se mantiene la configuración anterior.',
      'Não foi possível salvar as configurações. As configurações anteriores continuam valendo.',
    ],

    // Account section of the settings dialog
    acctModeLogin: ['Вход', 'Sign in', 'Iniciar sesión', 'Entrar'],
    acctModeUpgrade: ['Задать пароль', 'Set a password', 'Crear contraseña', 'Definir senha'],
    acctWorking: ['Подождите…', 'Please wait…', 'Espera un momento…', 'Aguarde…'],
    acctSignedIn: ['Вы вошли как {name} ({email})', 'Signed in as {name} ({email})', 'Sesión iniciada como {name} ({email})', 'Conectado como {name} ({email})'],
    acctSignedOutNote: ['Войдите, чтобы уроки и конспекты сохранялись в вашем аккаунте.', 'Sign in so that your lessons and notes are saved to your account.', 'Inicia sesión para que tus clases y apuntes se guarden en tu cuenta.', 'Entre para que suas aulas e resumos fiquem salvos na sua conta.'],
    acctLegacyNote: ['Kavro подключён по старому ключу доступа. Задайте пароль для своего e-mail, чтобы дальше входить по нему.', 'Kavro is connected with an old access key. Set a password for your email to sign in with it from now on.', 'Kavro está conectado con una clave de acceso antigua. Crea una contraseña para tu correo y úsala para iniciar sesión de ahora en adelante.', 'O Kavro está conectado com uma chave de acesso antiga. Defina uma senha para o seu e-mail e passe a entrar com ela.'],
    acctErrNetwork: ['Нет связи с сервером. Проверьте интернет. {detail}', 'Cannot reach the server. Check your internet connection. {detail}', 'No se puede conectar con el servidor. Revisa tu conexión a internet. {detail}', 'Não foi possível conectar ao servidor. Verifique sua internet. {detail}'],
    acctErrInvalid: ['Неверный e-mail или пароль.', 'Wrong email or password.', 'Correo o contraseña incorrectos.', 'E-mail ou senha incorretos.'],
    acctErrEmailTaken: ['Этот e-mail уже зарегистрирован. Войдите или восстановите пароль.', 'This email is already registered. Sign in or reset your password.', 'Este correo ya está registrado. Inicia sesión o restablece tu contraseña.', 'Este e-mail já está cadastrado. Entre ou redefina sua senha.'],
    acctErrValidation: ['Заполните e-mail и пароль.', 'Enter your email and password.', 'Escribe tu correo y tu contraseña.', 'Preencha o e-mail e a senha.'],
    acctErrRateLimited: ['Слишком много попыток. Попробуйте через {sec} с.', 'Too many attempts. Try again in {sec} s.', 'Demasiados intentos. Vuelve a intentarlo en {sec} s.', 'Muitas tentativas. Tente de novo em {sec} s.'],
    acctErrRegDisabled: ['Регистрация сейчас закрыта. Попробуйте позже.', 'Sign-up is closed right now. Try again later.', 'El registro está cerrado por ahora. Inténtalo más tarde.', 'O cadastro está fechado no momento. Tente mais tarde.'],
    acctErrNotLoggedIn: ['Вы не вошли в аккаунт.', 'You are not signed in.', 'No has iniciado sesión.', 'Você não está conectado.'],
    acctErrForbidden: ['Для этого аккаунта действие недоступно.', 'This account cannot do that.', 'Esta cuenta no puede hacer eso.', 'Esta conta não tem permissão para isso.'],
    acctErrLessonActive: ['Идёт урок. Завершите его и попробуйте снова.', 'A lesson is in progress. Finish it and try again.', 'Hay una clase en curso. Termínala y vuelve a intentarlo.', 'Há uma aula em andamento. Encerre-a e tente de novo.'],
    acctErrPending: ['С этого компьютера ещё отправляются уроки прежнего аккаунта. Дождитесь отправки или войдите в тот аккаунт.', 'Lessons of the previous account are still being sent from this computer. Wait until they are sent, or sign in to that account.', 'Esta computadora todavía está enviando clases de la cuenta anterior. Espera a que terminen o inicia sesión con esa cuenta.', 'Este computador ainda está enviando aulas da conta anterior. Aguarde o envio terminar ou entre nessa conta.'],
    acctErrServer: ['Ошибка сервера. Попробуйте позже. {detail}', 'Server error. Try again later. {detail}', 'Error del servidor. Inténtalo más tarde. {detail}', 'Erro no servidor. Tente mais tarde. {detail}'],
    acctSignupOnSite: ['Зарегистрироваться', 'Sign up', 'Regístrate', 'Cadastre-se'],
    acctSignupQ: ['Нет аккаунта?', 'No account yet?', '¿Aún no tienes cuenta?', 'Ainda não tem conta?'],
    acctResetOnSite: ['Забыли пароль?', 'Forgot your password?', '¿Olvidaste tu contraseña?', 'Esqueceu a senha?'],
    acctResendVerify: ['Отправить письмо ещё раз', 'Send the email again', 'Reenviar el correo', 'Reenviar o e-mail'],
    acctVerifySent: ['Письмо отправлено. Откройте ссылку из него.', 'Email sent. Open the link in it.', 'Correo enviado. Abre el enlace que contiene.', 'E-mail enviado. Abra o link que está nele.'],
    acctVerifyAlready: ['E-mail уже подтверждён.', 'Your email is already confirmed.', 'Tu correo ya está confirmado.', 'Seu e-mail já está confirmado.'],

    // Generic server-reply errors
    apiErr_auth: ['Войдите, чтобы продолжить.', 'Sign in to continue.', 'Inicia sesión para continuar.', 'Entre para continuar.'],
    apiErr_notFound: ['Сервер не нашёл это. Возможно, оно удалено: обновите список.', 'The server could not find it. It may have been deleted: refresh the list.', 'El servidor no lo encontró. Puede que se haya eliminado: actualiza la lista.', 'O servidor não encontrou isso. Talvez tenha sido excluído: atualize a lista.'],
    apiErr_invalid: ['Сервер не принял данные. Проверьте поля и попробуйте снова.', 'The server did not accept the data. Check the fields and try again.', 'El servidor no aceptó los datos. Revisa los campos y vuelve a intentarlo.', 'O servidor não aceitou os dados. Confira os campos e tente de novo.'],
    apiErr_rateLimit: ['Слишком много запросов. Подождите минуту и попробуйте снова.', 'Too many requests. Wait a minute and try again.', 'Demasiadas solicitudes. Espera un minuto y vuelve a intentarlo.', 'Muitas solicitações. Aguarde um minuto e tente de novo.'],
    apiErr_server: ['Сервер не отвечает. Попробуйте через пару минут.', 'The server is not responding. Try again in a couple of minutes.', 'El servidor no responde. Inténtalo en un par de minutos.', 'O servidor não está respondendo. Tente de novo em alguns minutos.'],
    apiErr_generic: ['Не получилось. Попробуйте ещё раз.', 'That did not work. Try again.', 'No funcionó. Inténtalo de nuevo.', 'Não deu certo. Tente de novo.'],

    // Sign-in and registration
    authTitle: ['Вход в Kavro', 'Sign in to Kavro', 'Inicia sesión en Kavro', 'Entrar no Kavro'],
    authSubtitle: ['Войдите, чтобы записывать уроки и получать конспекты', 'Sign in to record lessons and get your notes', 'Inicia sesión para grabar clases y recibir tus apuntes', 'Entre para gravar aulas e receber seus resumos'],
    authNoAccount: ['Нет аккаунта?', 'No account yet?', '¿Aún no tienes cuenta?', 'Ainda não tem conta?'],
    authSignup: ['Зарегистрироваться', 'Sign up', 'Crear cuenta', 'Criar conta'],
    authLater: ['Позже', 'Later', 'Más tarde', 'Mais tarde'],
    authRegTitle: ['Регистрация', 'Create an account', 'Crea tu cuenta', 'Crie sua conta'],
    authRegSubtitle: ['Пара минут — и Kavro начнёт готовить конспекты ваших уроков', 'Two minutes, and Kavro will start writing notes for your lessons', 'En dos minutos Kavro empezará a preparar los apuntes de tus clases', 'Em dois minutos o Kavro começa a preparar os resumos das suas aulas'],
    authStep: ['Шаг {n} из 3', 'Step {n} of 3', 'Paso {n} de 3', 'Etapa {n} de 3'],
    authConsentsTitle: ['Согласия', 'Consents', 'Consentimientos', 'Consentimentos'],
    authDocTerms: [
      'Принимаю <a data-doc="offer">оферту</a>, <a data-doc="privacy">политику конфиденциальности</a> и <a data-doc="recording">правила записи уроков</a>',
      'I accept the <a data-doc="offer">terms of service</a>, the <a data-doc="privacy">privacy policy</a> and the <a data-doc="recording">lesson recording rules</a>',
      'Acepto los <a data-doc="offer">términos del servicio</a>, la <a data-doc="privacy">política de privacidad</a> y las <a data-doc="recording">reglas de grabación de clases</a>',
      'Aceito os <a data-doc="offer">termos de serviço</a>, a <a data-doc="privacy">política de privacidade</a> e as <a data-doc="recording">regras de gravação das aulas</a>',
    ],
    authDocPersonal: [
      'Даю <a data-doc="personal_data">согласие на обработку персональных данных</a>',
      'I consent to the <a data-doc="personal_data">processing of my personal data</a>',
      'Doy mi <a data-doc="personal_data">consentimiento para el tratamiento de mis datos personales</a>',
      'Autorizo o <a data-doc="personal_data">tratamento dos meus dados pessoais</a>',
    ],
    authDocMarketing: [
      'Хочу получать новости и предложения Kavro на e-mail (<a data-doc="marketing">согласие на рассылку</a>)',
      'Send me Kavro news and offers by email (<a data-doc="marketing">mailing consent</a>)',
      'Quiero recibir novedades y ofertas de Kavro por correo (<a data-doc="marketing">consentimiento de envíos</a>)',
      'Quero receber novidades e ofertas do Kavro por e-mail (<a data-doc="marketing">consentimento de envio</a>)',
    ],
    authPasswordRepeat: ['Повторите пароль', 'Repeat the password', 'Repite la contraseña', 'Repita a senha'],
    authErrPasswordMatch: ['Пароли не совпадают.', 'The passwords do not match.', 'Las contraseñas no coinciden.', 'As senhas não coincidem.'],
    authReqNote: ['* — обязательные согласия', '* required', '* obligatorio', '* obrigatório'],
    authName: ['Как вас зовут', 'Your name', 'Tu nombre', 'Seu nome'],
    authInvite: ['Код приглашения (если есть)', 'Invite code (if you have one)', 'Código de invitación (si tienes uno)', 'Código de convite (se tiver)'],
    authNext: ['Далее', 'Next', 'Siguiente', 'Próximo'],
    authHaveAccount: ['Уже есть аккаунт?', 'Already have an account?', '¿Ya tienes cuenta?', 'Já tem conta?'],
    authSubjectsTitle: ['Что вы преподаёте?', 'What do you teach?', '¿Qué enseñas?', 'O que você ensina?'],
    authSubjectsHint: ['Выберите один или несколько предметов — конспекты будут точнее.', 'Pick one or more subjects: your notes will be more accurate.', 'Elige una o más materias: tus apuntes serán más precisos.', 'Escolha uma ou mais matérias: seus resumos ficarão mais precisos.'],
    authSubjectsMore: ['Все предметы', 'All subjects', 'Todas las materias', 'Todas as matérias'],
    authSubjectsLoading: ['Загружаем предметы…', 'Loading subjects…', 'Cargando materias…', 'Carregando matérias…'],
    authBack: ['Назад', 'Back', 'Atrás', 'Voltar'],
    authCaptchaTitle: ['Проверка, что вы не робот', 'Quick check that you are not a robot', 'Comprobación de que no eres un robot', 'Verificação de que você não é um robô'],
    authCaptchaFail: ['Проверка не загрузилась. Проверьте интернет и попробуйте снова.', 'The check did not load. Check your internet connection and try again.', 'La comprobación no cargó. Revisa tu conexión a internet y vuelve a intentarlo.', 'A verificação não carregou. Confira sua internet e tente de novo.'],
    authCaptchaRetry: ['Попробовать снова', 'Try again', 'Intentar de nuevo', 'Tentar de novo'],
    authSentTitle: ['Проверьте почту', 'Check your email', 'Revisa tu correo', 'Confira seu e-mail'],
    authSentBody: ['Мы отправили письмо на {email}. Откройте ссылку из письма, чтобы подтвердить адрес.', 'We sent an email to {email}. Open the link in it to confirm your address.', 'Enviamos un correo a {email}. Abre el enlace que contiene para confirmar tu dirección.', 'Enviamos um e-mail para {email}. Abra o link dele para confirmar seu endereço.'],
    authSentHint: ['Письма нет? Загляните в «Спам» или отправьте его ещё раз.', 'No email? Look in your spam folder or send it again.', '¿No llegó? Revisa la carpeta de spam o reenvíalo.', 'Não chegou? Olhe a pasta de spam ou reenvie.'],
    authSentDone: ['Готово', 'Done', 'Listo', 'Concluir'],
    authSentResend: ['Отправить ещё раз', 'Send again', 'Reenviar', 'Reenviar'],
    authSentResent: ['Письмо отправлено ещё раз.', 'The email was sent again.', 'Reenviamos el correo.', 'Reenviamos o e-mail.'],
    authSentAlready: ['Адрес уже подтверждён.', 'Your address is already confirmed.', 'Tu dirección ya está confirmada.', 'Seu endereço já está confirmado.'],
    authErrName: ['Укажите имя.', 'Enter your name.', 'Escribe tu nombre.', 'Informe seu nome.'],
    authErrEmail: ['Проверьте e-mail: похоже, в нём ошибка.', 'Check your email address: it looks wrong.', 'Revisa tu correo: parece que tiene un error.', 'Confira o e-mail: parece que há um erro.'],
    authErrPassword: ['Пароль должен быть от 8 до 128 символов.', 'The password must be 8 to 128 characters.', 'La contraseña debe tener entre 8 y 128 caracteres.', 'A senha deve ter de 8 a 128 caracteres.'],
    authErrConsent: ['Отметьте обязательные согласия.', 'Tick the required consents.', 'Marca los consentimientos obligatorios.', 'Marque os consentimentos obrigatórios.'],
    authErrSubjects: ['Выберите хотя бы один предмет.', 'Pick at least one subject.', 'Elige al menos una materia.', 'Escolha pelo menos uma matéria.'],
    authErrCaptcha: ['Проверка не пройдена. Попробуйте ещё раз.', 'The check failed. Try again.', 'No se superó la comprobación. Inténtalo de nuevo.', 'A verificação falhou. Tente de novo.'],
    authErrCaptchaDown: ['Проверка сейчас недоступна. Попробуйте через несколько минут.', 'The check is unavailable right now. Try again in a few minutes.', 'La comprobación no está disponible ahora. Inténtalo en unos minutos.', 'A verificação está indisponível agora. Tente daqui a alguns minutos.'],
    authErrMail: ['Не удалось отправить письмо на этот адрес. Проверьте e-mail.', 'Could not send an email to this address. Check it.', 'No pudimos enviar un correo a esta dirección. Revísala.', 'Não foi possível enviar e-mail para este endereço. Confira-o.'],
    authErrInvite: ['Такого кода приглашения нет. Проверьте его или оставьте поле пустым.', 'There is no such invite code. Check it or leave the field empty.', 'Ese código de invitación no existe. Revísalo o deja el campo vacío.', 'Esse código de convite não existe. Confira ou deixe o campo vazio.'],
    authErrInviteOwn: ['Нельзя указать собственный код приглашения.', 'You cannot use your own invite code.', 'No puedes usar tu propio código de invitación.', 'Você não pode usar seu próprio código de convite.'],
    authDone: ['Вы вошли как {email}', 'Signed in as {email}', 'Sesión iniciada como {email}', 'Conectado como {email}'],
    authErrSubjectsLoad: ['Не удалось загрузить список предметов. Попробуйте снова.', 'Could not load the list of subjects. Try again.', 'No se pudo cargar la lista de materias. Inténtalo de nuevo.', 'Não foi possível carregar a lista de matérias. Tente de novo.'],

    // Taught subjects
    teachLabel: ['Предметы, которые вы преподаёте', 'Subjects you teach', 'Materias que enseñas', 'Matérias que você ensina'],
    teachNone: ['Не выбраны', 'None chosen', 'Ninguna elegida', 'Nenhuma escolhida'],
    teachHint: ['По ним Kavro точнее понимает уроки и предлагает предметы в календаре.', 'Kavro uses them to understand your lessons better and to offer subjects in the calendar.', 'Kavro las usa para entender mejor tus clases y proponer materias en el calendario.', 'O Kavro usa essas matérias para entender melhor suas aulas e sugeri-las na agenda.'],
    teachNeedOne: ['Нужен хотя бы один предмет.', 'Keep at least one subject.', 'Debes tener al menos una materia.', 'Mantenha pelo menos uma matéria.'],
    teachSaveErr: ['Не удалось сохранить предметы. Попробуйте ещё раз.', 'Could not save your subjects. Try again.', 'No se pudieron guardar tus materias. Inténtalo de nuevo.', 'Não foi possível salvar suas matérias. Tente de novo.'],

    // Language names and the first-run language picker
    langName_ru: ['Русский', 'Russian', 'Ruso', 'Russo'],
    langName_en: ['Английский', 'English', 'Inglés', 'Inglês'],
    langName_es: ['Испанский', 'Spanish', 'Español', 'Espanhol'],
    langName_pt: ['Португальский', 'Portuguese', 'Portugués', 'Português'],
    langName_de: ['Немецкий', 'German', 'Alemán', 'Alemão'],
    langName_fr: ['Французский', 'French', 'Francés', 'Francês'],
    langName_it: ['Итальянский', 'Italian', 'Italiano', 'Italiano'],
    langName_zh: ['Китайский', 'Chinese', 'Chino', 'Chinês'],
    langName_ja: ['Японский', 'Japanese', 'Japonés', 'Japonês'],
    langName_ko: ['Корейский', 'Korean', 'Coreano', 'Coreano'],
    langName_ar: ['Арабский', 'Arabic', 'Árabe', 'Árabe'],
    langPickTitle: ['Выберите язык', 'Choose your language', 'Elige tu idioma', 'Escolha seu idioma'],
    langPickBody: ['На этом языке будут интерфейс Kavro и ваши конспекты. Его можно сменить в любой момент.', 'Kavro and your lesson notes will use this language. You can change it at any time.', 'Kavro y tus apuntes de clase usarán este idioma. Puedes cambiarlo cuando quieras.', 'O Kavro e os resumos das suas aulas vão usar este idioma. Você pode mudá-lo quando quiser.'],
    langPickContinue: ['Продолжить', 'Continue', 'Continuar', 'Continuar'],

    // Duration units
    unitHour: ['ч', 'h', 'h', 'h'],
    unitMin: ['мин', 'min', 'min', 'min'],

    // Partner tab
    ptnNeedSignIn: ['Войдите в аккаунт, чтобы увидеть свой код приглашения.', 'Sign in to see your invite code.', 'Inicia sesión para ver tu código de invitación.', 'Entre na sua conta para ver seu código de convite.'],
    ptnText: ['Пригласите коллег в Kavro: когда преподаватель регистрируется с вашим кодом, вы получаете бонусное время записи за его уроки.', 'Invite colleagues to Kavro: when a teacher signs up with your code, you earn bonus recording time for their lessons.', 'Invita a tus colegas a Kavro: cuando un profesor se registra con tu código, ganas tiempo de grabación extra por sus clases.', 'Convide colegas para o Kavro: quando um professor se cadastra com o seu código, você ganha tempo de gravação bônus pelas aulas dele.'],
    ptnCodeLabel: ['Ваш код приглашения', 'Your invite code', 'Tu código de invitación', 'Seu código de convite'],
    ptnCopy: ['Скопировать код', 'Copy the code', 'Copiar el código', 'Copiar o código'],
    ptnCopied: ['Скопировано', 'Copied', 'Copiado', 'Copiado'],
    ptnCopyFailed: ['Не удалось скопировать код. Выделите его и скопируйте вручную.', 'Could not copy the code. Select it and copy it by hand.', 'No se pudo copiar el código. Selecciónalo y cópialo a mano.', 'Não foi possível copiar o código. Selecione e copie manualmente.'],
    ptnTotal: ['Вы заработали: {time}', 'You have earned: {time}', 'Has ganado: {time}', 'Você ganhou: {time}'],
    ptnListTitle: ['Присоединились по вашему коду', 'Joined with your code', 'Se unieron con tu código', 'Entraram com o seu código'],
    ptnEmpty: ['Пока никто не присоединился по вашему коду.', 'Nobody has joined with your code yet.', 'Todavía nadie se unió con tu código.', 'Ninguém entrou com o seu código ainda.'],
    ptnLoading: ['Загружаем…', 'Loading…', 'Cargando…', 'Carregando…'],
    ptnErrNetwork: ['Нет связи с сервером. Попробуйте позже.', 'Cannot reach the server. Try again later.', 'No se puede conectar con el servidor. Inténtalo más tarde.', 'Não foi possível conectar ao servidor. Tente mais tarde.'],
    ptnErrAuth: ['Сессия истекла. Войдите в аккаунт снова.', 'Your session has expired. Sign in again.', 'Tu sesión expiró. Vuelve a iniciar sesión.', 'Sua sessão expirou. Entre de novo.'],
    ptnNoServer: ['Сервер не настроен.', 'No server is set up.', 'No hay ningún servidor configurado.', 'Nenhum servidor configurado.'],

    // Sound check ("Ob" variants are the onboarding wording)
    acTitle: ['Проверка звука', 'Sound check', 'Prueba de sonido', 'Teste de som'],
    acMicLabel: ['Микрофон', 'Microphone', 'Micrófono', 'Microfone'],
    acSysLabel: ['Звук ученика (из динамиков)', 'Student audio (from speakers)', 'Audio del estudiante (de los altavoces)', 'Áudio do aluno (dos alto-falantes)'],
    acPlayTone: ['Проиграть тестовый звук', 'Play test sound', 'Reproducir sonido de prueba', 'Tocar som de teste'],
    acMicOk: ['✓ Микрофон слышно', '✓ Microphone works', '✓ El micrófono funciona', '✓ O microfone funciona'],
    acSysOk: ['✓ Звук ученика слышно', '✓ Student audio works', '✓ El audio del estudiante funciona', '✓ O áudio do aluno funciona'],
    acMicPrompt: ['Скажите что-нибудь — полоска должна двигаться', 'Say something — the bar should move', 'Di algo: la barra debería moverse', 'Fale alguma coisa — a barra deve se mexer'],
    acSysPrompt: ['Нажмите «Проиграть тестовый звук»', 'Press “Play test sound”', 'Pulsa “Reproducir sonido de prueba”', 'Clique em “Tocar som de teste”'],
    acSysListening: ['Слушаем…', 'Listening…', 'Escuchando…', 'Ouvindo…'],
    acHintMicPermMac: ['У Kavro нет доступа к микрофону. Разрешите его: Системные настройки → Конфиденциальность и безопасность → Микрофон.', 'Kavro has no access to the microphone. Allow it in System Settings → Privacy & Security → Microphone.', 'Kavro no tiene acceso al micrófono. Permítelo en Configuración del Sistema → Privacidad y seguridad → Micrófono.', 'O Kavro não tem acesso ao microfone. Permita em Ajustes do Sistema → Privacidade e Segurança → Microfone.'],
    acHintMicPermWin: ['Микрофон не открылся. Проверьте, что он подключён, доступ к нему разрешён в настройках системы, и выберите его в списке выше.', 'The microphone did not open. Check that it is plugged in and allowed in the system settings, then pick it in the list above.', 'El micrófono no se abrió. Revisa que esté conectado y permitido en la configuración del sistema y elígelo en la lista de arriba.', 'O microfone não abriu. Confira se ele está conectado e liberado nas configurações do sistema e escolha-o na lista acima.'],
    acHintMicBluetooth: ['Bluetooth-наушники не отдают микрофон. Выберите другой микрофон в списке выше или подключите проводную гарнитуру.', 'The Bluetooth headset does not give access to its microphone. Pick another microphone in the list above or use a wired headset.', 'Los audífonos Bluetooth no dan acceso a su micrófono. Elige otro micrófono en la lista de arriba o usa unos con cable.', 'O fone Bluetooth não libera o microfone. Escolha outro microfone na lista acima ou use um fone com fio.'],
    acHintMicQuiet: ['Микрофон почти не слышно. Говорите ближе или выберите другой микрофон в списке выше.', 'The microphone is barely heard. Speak closer or pick another microphone in the list above.', 'El micrófono casi no se oye. Habla más cerca o elige otro micrófono en la lista de arriba.', 'O microfone quase não capta nada. Fale mais perto ou escolha outro microfone na lista acima.'],
    acHintStudentOff: ['Запись звука ученика выключена. Выберите источник в списке выше.', 'Recording the student is turned off. Pick a source in the list above.', 'La grabación del estudiante está desactivada. Elige una fuente en la lista de arriba.', 'A gravação do aluno está desligada. Escolha uma fonte na lista acima.'],
    acHintSysPermMac: ['Kavro не слышит звук компьютера. Разрешите запись экрана и системного звука: Системные настройки → Конфиденциальность и безопасность.', 'Kavro cannot hear the computer sound. Allow screen and system audio recording in System Settings → Privacy & Security.', 'Kavro no oye el sonido de la computadora. Permite la grabación de pantalla y audio del sistema en Configuración del Sistema → Privacidad y seguridad.', 'O Kavro não ouve o som do computador. Permita a gravação de tela e do áudio do sistema em Ajustes do Sistema → Privacidade e Segurança.'],
    acHintSysDeviceWin: ['Не удалось подключиться к звуку компьютера. Выберите другое устройство в списке выше.', 'Could not connect to the computer sound. Pick another device in the list above.', 'No se pudo conectar con el sonido de la computadora. Elige otro dispositivo en la lista de arriba.', 'Não foi possível acessar o som do computador. Escolha outro dispositivo na lista acima.'],
    acHintSysBluetooth: ['Звук идёт в Bluetooth-наушники, и Kavro его не слышит. Попробуйте проводные наушники или динамики.', 'The sound goes to a Bluetooth headset and Kavro does not hear it. Try wired headphones or speakers.', 'El sonido va a unos audífonos Bluetooth y Kavro no lo oye. Prueba con audífonos con cable o altavoces.', 'O som está indo para um fone Bluetooth e o Kavro não o ouve. Tente fones com fio ou alto-falantes.'],
    acHintSysOutput: ['Тестовый звук не дошёл. Проверьте громкость и что звук идёт на основное устройство вывода.', 'The test sound did not come through. Check the volume and that sound plays on the default output.', 'El sonido de prueba no llegó. Revisa el volumen y que el sonido salga por la salida predeterminada.', 'O som de teste não chegou. Confira o volume e se o som sai pela saída padrão.'],
    acHintMicBluetoothOb: ['Bluetooth-наушники не отдают микрофон. Выберите другой микрофон: Настройки → Звук.', 'The Bluetooth headset does not give access to its microphone. Pick another microphone in Settings → Audio.', 'Los audífonos Bluetooth no dan acceso a su micrófono. Elige otro micrófono en Configuración → Audio.', 'O fone Bluetooth não libera o microfone. Escolha outro microfone em Configurações → Áudio.'],
    acHintMicQuietOb: ['Микрофон почти не слышно. Говорите ближе или выберите другой микрофон: Настройки → Звук.', 'The microphone is barely heard. Speak closer or pick another microphone in Settings → Audio.', 'El micrófono casi no se oye. Habla más cerca o elige otro micrófono en Configuración → Audio.', 'O microfone quase não capta nada. Fale mais perto ou escolha outro microfone em Configurações → Áudio.'],
    acHintStudentOffOb: ['Запись звука ученика выключена. Включите её: Настройки → Звук.', 'Recording the student is turned off. Turn it on in Settings → Audio.', 'La grabación del estudiante está desactivada. Actívala en Configuración → Audio.', 'A gravação do aluno está desligada. Ative-a em Configurações → Áudio.'],
    acHintSysDeviceWinOb: ['Не удалось подключиться к звуку компьютера. Выберите другое устройство: Настройки → Звук.', 'Could not connect to the computer sound. Pick another device in Settings → Audio.', 'No se pudo conectar con el sonido de la computadora. Elige otro dispositivo en Configuración → Audio.', 'Não foi possível acessar o som do computador. Escolha outro dispositivo em Configurações → Áudio.'],
    acHintMicPermLinux: ['Микрофон не открылся. Проверьте, что он подключён и не выключен в настройках звука рабочего стола, и выберите его в списке выше.', 'The microphone did not open. Check that it is plugged in and not muted or disabled in your desktop’s sound settings, then pick it in the list above.', 'El micrófono no se abrió. Revisa que esté conectado y que no esté silenciado ni desactivado en la configuración de sonido del escritorio, y elígelo en la lista de arriba.', 'O microfone não abriu. Confira se ele está conectado e não está mudo ou desativado nas configurações de som da área de trabalho e escolha-o na lista acima.'],
    acHintMicPermLinuxOb: ['Микрофон не открылся. Проверьте, что он подключён и не выключен в настройках звука рабочего стола, и выберите его: Настройки → Звук.', 'The microphone did not open. Check that it is plugged in and not muted or disabled in your desktop’s sound settings, then pick it in Settings → Audio.', 'El micrófono no se abrió. Revisa que esté conectado y que no esté silenciado ni desactivado en la configuración de sonido del escritorio, y elígelo en Configuración → Audio.', 'O microfone não abriu. Confira se ele está conectado e não está mudo ou desativado nas configurações de som da área de trabalho e escolha-o em Configurações → Áudio.'],
    acHintSysDeviceLinux: ['Не удалось подключиться к звуку компьютера (монитору устройства вывода). Проверьте устройство вывода в настройках звука рабочего стола или выберите другой источник в списке выше.', 'Could not connect to the computer sound (the monitor of the sound output). Check the output in your desktop’s sound settings or pick another source in the list above.', 'No se pudo conectar con el sonido de la computadora (el monitor de la salida de audio). Revisa la salida en la configuración de sonido del escritorio o elige otra fuente en la lista de arriba.', 'Não foi possível acessar o som do computador (o monitor da saída de áudio). Confira a saída nas configurações de som da área de trabalho ou escolha outra fonte na lista acima.'],
    acHintSysDeviceLinuxOb: ['Не удалось подключиться к звуку компьютера (монитору устройства вывода). Проверьте устройство вывода в настройках звука рабочего стола или выберите другой источник: Настройки → Звук.', 'Could not connect to the computer sound (the monitor of the sound output). Check the output in your desktop’s sound settings or pick another source in Settings → Audio.', 'No se pudo conectar con el sonido de la computadora (el monitor de la salida de audio). Revisa la salida en la configuración de sonido del escritorio o elige otra fuente en Configuración → Audio.', 'Não foi possível acessar o som do computador (o monitor da saída de áudio). Confira a saída nas configurações de som da área de trabalho ou escolha outra fonte em Configurações → Áudio.'],
    acLessonActive: ['Идёт урок: проверка звука будет доступна после него.', 'A lesson is in progress: the sound check is available after it.', 'Hay una clase en curso: la prueba de sonido estará disponible al terminar.', 'Há uma aula em andamento: o teste de som fica disponível depois dela.'],
    acStartFailed: ['Не удалось начать проверку: {detail}', 'Could not start the check: {detail}', 'No se pudo iniciar la prueba: {detail}', 'Não foi possível iniciar o teste: {detail}'],

    // Permission rows
    permStatusLine: ['Микрофон: {mic} · Запись экрана: {screen}', 'Microphone: {mic} · Screen recording: {screen}', 'Micrófono: {mic} · Grabación de pantalla: {screen}', 'Microfone: {mic} · Gravação de tela: {screen}'],
    permGranted: ['разрешено', 'allowed', 'permitido', 'permitido'],
    permDenied: ['не разрешено', 'not allowed', 'no permitido', 'não permitido'],
    permRowMic: ['Микрофон', 'Microphone', 'Micrófono', 'Microfone'],
    permRowScreen: ['Запись экрана и системного звука', 'Screen and system audio recording', 'Grabación de pantalla y audio del sistema', 'Gravação de tela e áudio do sistema'],
    permState_granted: ['Разрешено', 'Allowed', 'Permitido', 'Permitido'],
    permState_denied: ['Запрещено', 'Denied', 'Denegado', 'Negado'],
    permState_restricted: ['Ограничено', 'Restricted', 'Restringido', 'Restrito'],
    permState_notDetermined: ['Ещё не запрошено', 'Not asked yet', 'Aún no solicitado', 'Ainda não solicitado'],
    permState_unknown: ['Неизвестно', 'Unknown', 'Desconocido', 'Desconhecido'],
    permStatusLineWin: ['Микрофон: {mic}', 'Microphone: {mic}', 'Micrófono: {mic}', 'Microfone: {mic}'],
    permAsk: ['Разрешить', 'Allow', 'Permitir', 'Permitir'],
    permOpenSettings: ['Открыть настройки', 'Open settings', 'Abrir configuración', 'Abrir configurações'],

    // Onboarding card
    obSoundTitle: ['Проверим звук', 'Let’s check the sound', 'Probemos el sonido', 'Vamos testar o som'],
    obSoundBody: [
      'Скажите что-нибудь — полоска **Микрофон** должна двигаться. Затем нажмите **Проиграть тестовый звук**: если прыгнет полоска **Звук ученика**, Kavro услышит ученика на уроке.',
      'Say something — the **Microphone** bar should move. Then press **Play test sound**: if the **Student audio** bar jumps, Kavro will hear your student in the lesson.',
      'Di algo: la barra **Micrófono** debería moverse. Luego pulsa **Reproducir sonido de prueba**: si la barra **Audio del estudiante** salta, Kavro oirá a tu estudiante en la clase.',
      'Fale alguma coisa — a barra **Microfone** deve se mexer. Depois clique em **Tocar som de teste**: se a barra **Áudio do aluno** pular, o Kavro vai ouvir seu aluno na aula.',
    ],
    obSkip: ['Пропустить', 'Skip', 'Omitir', 'Pular'],
    obBack: ['Назад', 'Back', 'Atrás', 'Voltar'],
    obNext: ['Далее', 'Next', 'Siguiente', 'Próximo'],
    obWelcomeTitle: ['Добро пожаловать в Kavro', 'Welcome to Kavro', 'Te damos la bienvenida a Kavro', 'Boas-vindas ao Kavro'],
    obWelcomeBody: [
      '<p>Kavro тихо записывает ваши онлайн-уроки и после каждого готовит конспект и разбор.</p><ul><li>Начинайте запись одной кнопкой — из Kavro или из карточки в углу экрана.</li><li>После урока получите конспект, сильные стороны ученика, точки роста и домашнее задание.</li><li>Перед следующим уроком за минуту вспомните, на чём остановились.</li></ul>',
      '<p>Kavro quietly records your online lessons and after each one prepares notes and a review.</p><ul><li>Start recording with one button — in Kavro or on the card in the corner of the screen.</li><li>After the lesson, get the notes, the student’s strengths, growth points and homework.</li><li>Before the next lesson, recall in a minute where you left off.</li></ul>',
      '<p>Kavro graba en silencio tus clases en línea y después de cada una prepara apuntes y un análisis.</p><ul><li>Empieza a grabar con un botón, en Kavro o en la tarjeta de la esquina de la pantalla.</li><li>Al terminar, recibe los apuntes, las fortalezas del estudiante, los puntos a mejorar y la tarea.</li><li>Antes de la próxima clase, recuerda en un minuto dónde se quedaron.</li></ul>',
      '<p>O Kavro grava discretamente suas aulas online e, depois de cada uma, prepara um resumo e uma análise.</p><ul><li>Comece a gravar com um botão — no Kavro ou no cartão no canto da tela.</li><li>Depois da aula, receba o resumo, os pontos fortes do aluno, os pontos a melhorar e a lição de casa.</li><li>Antes da próxima aula, lembre em um minuto onde vocês pararam.</li></ul>',
    ],
    obPermTitleMac: ['Разрешения macOS', 'macOS permissions', 'Permisos de macOS', 'Permissões do macOS'],
    obPermTitleWin: ['Доступ к микрофону', 'Microphone access', 'Acceso al micrófono', 'Acesso ao microfone'],
    obPermBodyMac: ['Kavro нужен доступ к микрофону, чтобы записывать вас, и к записи экрана — через неё macOS отдаёт звук ученика.', 'Kavro needs the microphone to record you, and screen recording, through which macOS gives it your student’s audio.', 'Kavro necesita el micrófono para grabarte y la grabación de pantalla, por la que macOS le da el audio de tu estudiante.', 'O Kavro precisa do microfone para gravar você e da gravação de tela, pela qual o macOS entrega o áudio do seu aluno.'],
    obPermBodyWin: ['Kavro нужен доступ к микрофону, чтобы записывать ваш голос. Звук ученика Kavro берёт со звука компьютера, отдельное разрешение не нужно.', 'Kavro needs the microphone to record your voice. Your student’s audio comes from the computer sound and needs no separate permission.', 'Kavro necesita el micrófono para grabar tu voz. El audio de tu estudiante se toma del sonido de la computadora y no requiere otro permiso.', 'O Kavro precisa do microfone para gravar sua voz. O áudio do aluno vem do som do computador e não precisa de outra permissão.'],
    obPermNoteMac: ['После разрешения записи экрана macOS может попросить перезапустить Kavro — это нормально.', 'After you allow screen recording, macOS may ask to restart Kavro — that is normal.', 'Después de permitir la grabación de pantalla, macOS puede pedir reiniciar Kavro. Es normal.', 'Depois de permitir a gravação de tela, o macOS pode pedir para reiniciar o Kavro. É normal.'],
    obRemoteSessionWin: ['Kavro запущен в удалённом сеансе Windows: микрофон и звук компьютера могут быть недоступны. Для записи уроков запускайте Kavro на своём компьютере.', 'Kavro runs in a remote Windows session: the microphone and computer sound may be unavailable. To record lessons, run Kavro on your own computer.', 'Kavro se ejecuta en una sesión remota de Windows: el micrófono y el sonido de la computadora pueden no estar disponibles. Para grabar clases, abre Kavro en tu propia computadora.', 'O Kavro está rodando em uma sessão remota do Windows: o microfone e o som do computador podem não estar disponíveis. Para gravar aulas, abra o Kavro no seu próprio computador.'],
    obPermTitleLinux: ['Микрофон и звук компьютера', 'Microphone and computer sound', 'Micrófono y sonido de la computadora', 'Microfone e som do computador'],
    obPermBodyLinux: ['Kavro записывает ваш голос с микрофона, а звук ученика берёт с монитора устройства вывода. Отдельные разрешения для этого не нужны: если микрофон не слышно, проверьте его в настройках звука рабочего стола.', 'Kavro records your voice from the microphone and takes your student’s audio from the monitor of your sound output. No separate permissions are needed: if the microphone is not heard, check it in your desktop’s sound settings.', 'Kavro graba tu voz con el micrófono y toma el audio de tu estudiante del monitor de la salida de sonido. No hacen falta permisos aparte: si el micrófono no se oye, revísalo en la configuración de sonido del escritorio.', 'O Kavro grava sua voz pelo microfone e pega o áudio do aluno do monitor da saída de som. Não são necessárias permissões à parte: se o microfone não for ouvido, confira-o nas configurações de som da área de trabalho.'],
    obRemoteSessionLinux: ['Kavro запущен в удалённом сеансе: микрофон и звук компьютера могут быть недоступны. Для записи уроков запускайте Kavro на своём компьютере.', 'Kavro runs in a remote session: the microphone and computer sound may be unavailable. To record lessons, run Kavro on your own computer.', 'Kavro se ejecuta en una sesión remota: el micrófono y el sonido de la computadora pueden no estar disponibles. Para grabar clases, abre Kavro en tu propia computadora.', 'O Kavro está rodando em uma sessão remota: o microfone e o som do computador podem não estar disponíveis. Para gravar aulas, abra o Kavro no seu próprio computador.'],

    // Guided tour
    tourStepOf: ['{n} из {total}', '{n} of {total}', '{n} de {total}', '{n} de {total}'],
    tourTopTitle: ['Верхняя панель', 'The top bar', 'La barra superior', 'A barra superior'],
    tourTopBody: [
      '<ul><li>{lang} — язык приложения и конспектов.</li><li>{help} — это руководство ещё раз.</li><li>{support} — расскажите нам о проблеме или идее.</li><li>{settings} — звук, аккаунт, тема и язык.</li></ul>',
      '<ul><li>{lang} — the language of the app and your notes.</li><li>{help} — this guide again.</li><li>{support} — tell us about a problem or an idea.</li><li>{settings} — audio, account, theme and language.</li></ul>',
      '<ul><li>{lang}: el idioma de la app y de tus apuntes.</li><li>{help}: esta guía otra vez.</li><li>{support}: cuéntanos un problema o una idea.</li><li>{settings}: audio, cuenta, tema e idioma.</li></ul>',
      '<ul><li>{lang} — o idioma do app e dos seus resumos.</li><li>{help} — este guia de novo.</li><li>{support} — conte para a gente um problema ou uma ideia.</li><li>{settings} — áudio, conta, tema e idioma.</li></ul>',
    ],
    tourCalTitle: ['Расписание на сегодня', 'Today’s schedule', 'Tu agenda de hoy', 'Sua agenda de hoje'],
    tourCalBody: ['Здесь уроки на сегодня. Добавьте урок или подключите свой календарь — Kavro напомнит, когда пора начинать.', 'Today’s lessons are here. Add a lesson or connect your calendar — Kavro reminds you when it is time to start.', 'Aquí están las clases de hoy. Agrega una clase o conecta tu calendario: Kavro te avisa cuando sea hora de empezar.', 'Aqui ficam as aulas de hoje. Adicione uma aula ou conecte sua agenda — o Kavro avisa quando for hora de começar.'],
    tourNotesTitle: ['Конспекты и разборы', 'Notes and reviews', 'Apuntes y análisis', 'Resumos e análises'],
    tourNotesBody: ['После урока здесь появятся конспект, разбор ошибок, домашнее задание и отчёт для родителей.', 'After a lesson, its notes, the review of mistakes, homework and a report for parents appear here.', 'Después de cada clase aquí aparecen los apuntes, el análisis de errores, la tarea y un informe para los padres.', 'Depois de cada aula, aqui aparecem o resumo, a análise dos erros, a lição de casa e um relatório para os pais.'],
    tourNotesEmpty: ['Пока уроков нет: первый конспект появится после первой записи.', 'No lessons yet: the first notes appear after your first recording.', 'Aún no hay clases: los primeros apuntes aparecerán después de tu primera grabación.', 'Ainda não há aulas: o primeiro resumo aparece depois da sua primeira gravação.'],
    tourCornerEndBody: ['Во время урока карточка показывает, сколько идёт запись. Нажмите «Завершить» — и Kavro подготовит конспект.', 'During the lesson the card shows how long the recording runs. Press “Finish” and Kavro prepares the notes.', 'Durante la clase, la tarjeta muestra cuánto lleva la grabación. Pulsa “Terminar” y Kavro prepara los apuntes.', 'Durante a aula, o cartão mostra há quanto tempo a gravação está rolando. Clique em “Encerrar” e o Kavro prepara o resumo.'],
    tourCornerEndTitle: ['Во время урока', 'During the lesson', 'Durante la clase', 'Durante a aula'],
    tourCornerStartBody: ['Перед уроком в углу экрана появится карточка: начните запись одним нажатием, не открывая Kavro.', 'Before a lesson a card appears in the corner of the screen: start recording with one click without opening Kavro.', 'Antes de cada clase aparece una tarjeta en la esquina de la pantalla: empieza a grabar con un clic sin abrir Kavro.', 'Antes da aula, um cartão aparece no canto da tela: comece a gravar com um clique, sem abrir o Kavro.'],
    tourCornerStartTitle: ['Карточка в углу экрана', 'The corner card', 'La tarjeta de la esquina', 'O cartão do canto'],
    tourNotesDemoBody: ['Так выглядит разбор урока: конспект, что получилось, точки роста, домашнее задание и отчёт для родителей.', 'This is what a lesson review looks like: notes, what went well, growth points, homework and a report for parents.', 'Así se ve el análisis de una clase: apuntes, lo que salió bien, puntos a mejorar, tarea e informe para los padres.', 'É assim que fica a análise de uma aula: resumo, o que deu certo, pontos a melhorar, lição de casa e relatório para os pais.'],
    tourDemoBody: ['Это тестовый ученик с уже разобранным уроком — посмотрите, что вы получите после своих уроков. Он исчезнет после вашего первого настоящего урока.', 'This is a test student with a lesson already reviewed — see what you will get after your own lessons. It disappears after your first real lesson.', 'Este es un estudiante de prueba con una clase ya analizada: mira lo que recibirás después de tus clases. Desaparece después de tu primera clase real.', 'Este é um aluno de teste com uma aula já analisada — veja o que você vai receber depois das suas aulas. Ele some depois da sua primeira aula de verdade.'],
    tourDemoTitle: ['Тестовый ученик', 'Test student', 'Estudiante de prueba', 'Aluno de teste'],
    tourDone: ['Понятно', 'Got it', 'Entendido', 'Entendi'],

    // Demonstration student page
    demoNewTopic: ['Теорема Виета: быстрая проверка корней', 'Vieta’s formulas: a quick check of the roots', 'Fórmulas de Vieta: comprobación rápida de las raíces', 'Relações de Girard: conferência rápida das raízes'],
    demoRecap: ['Формула дискриминанта и знак перед 4ac', 'The discriminant formula and the sign before 4ac', 'La fórmula del discriminante y el signo antes de 4ac', 'A fórmula do discriminante e o sinal antes de 4ac'],
    demoNextFocus: ['Неполные квадратные уравнения и проверка корней подстановкой', 'Incomplete quadratic equations and checking roots by substitution', 'Ecuaciones cuadráticas incompletas y comprobación de raíces por sustitución', 'Equações do 2º grau incompletas e verificação das raízes por substituição'],
    demoHomework2: ['Составить квадратное уравнение с корнями 2 и −5', 'Write a quadratic equation with roots 2 and −5', 'Escribir una ecuación cuadrática con raíces 2 y −5', 'Escrever uma equação do 2º grau com raízes 2 e −5'],
    demoHomework1: ['Решить № 512–516 через дискриминант, для каждого записать D', 'Solve problems 512–516 with the discriminant, writing down D for each', 'Resolver los ejercicios 512–516 con el discriminante, anotando D en cada uno', 'Resolver os exercícios 512–516 com o discriminante, anotando D em cada um'],
    demoParent: ['Аня уверенно решает квадратные уравнения через дискриминант и сама находит ошибки при проверке. Пока путается со знаком в формуле — на следующем уроке закрепим это и перейдём к теореме Виета.', 'Anna solves quadratic equations with the discriminant confidently and finds her own mistakes when checking. She still mixes up the sign in the formula — next lesson we will fix that and move on to Vieta’s formulas.', 'Ana resuelve con seguridad ecuaciones cuadráticas con el discriminante y encuentra sola sus errores al comprobar. Todavía confunde el signo de la fórmula: en la próxima clase lo reforzaremos y pasaremos a las fórmulas de Vieta.', 'A Ana resolve com segurança equações do 2º grau pelo discriminante e encontra sozinha os erros ao conferir. Ainda confunde o sinal na fórmula — na próxima aula vamos reforçar isso e passar para as relações de Girard.'],
    demoProgress: ['По сравнению с прошлым уроком Аня решает заметно самостоятельнее: 4 задачи из 5 без подсказок.', 'Compared with the last lesson, Anna works much more on her own: 4 problems out of 5 without hints.', 'Comparada con la clase anterior, Ana trabaja con mucha más autonomía: 4 de 5 ejercicios sin pistas.', 'Em comparação com a aula anterior, a Ana está bem mais independente: 4 de 5 exercícios sem dicas.'],
    demoProblem2Correct: ['$x = \\frac{-b}{2a}$, при $D = 0$ корень один', '$x = \\frac{-b}{2a}$, with $D = 0$ there is one root', '$x = \\frac{-b}{2a}$; con $D = 0$ hay una sola raíz', '$x = \\frac{-b}{2a}$; com $D = 0$ há uma só raiz'],
    demoProblem2Detail: ['При $D = 0$ записала два одинаковых корня как разные ответы.', 'With $D = 0$ she wrote two equal roots as different answers.', 'Con $D = 0$ escribió dos raíces iguales como respuestas distintas.', 'Com $D = 0$ escreveu duas raízes iguais como respostas diferentes.'],
    demoProblem2: ['Случай нулевого дискриминанта', 'The case of a zero discriminant', 'El caso del discriminante cero', 'O caso do discriminante zero'],
    demoProblem1Correct: ['$D = b^2 - 4ac$', '$D = b^2 - 4ac$', '$D = b^2 - 4ac$', '$D = b^2 - 4ac$'],
    demoProblem1Detail: ['Считала $D = b^2 + 4ac$ и получала лишние корни.', 'She computed $D = b^2 + 4ac$ and got extra roots.', 'Calculó $D = b^2 + 4ac$ y obtuvo raíces de más.', 'Calculou $D = b^2 + 4ac$ e obteve raízes a mais.'],
    demoProblem1: ['Знак в формуле дискриминанта', 'The sign in the discriminant formula', 'El signo en la fórmula del discriminante', 'O sinal na fórmula do discriminante'],
    demoStrength2Evidence: ['Сама заметила ошибку, подставив корень обратно в уравнение.', 'She spotted a mistake herself by substituting the root back into the equation.', 'Detectó un error sola al sustituir la raíz en la ecuación.', 'Percebeu um erro sozinha ao substituir a raiz de volta na equação.'],
    demoStrength2: ['Проверка ответа подстановкой', 'Checking the answer by substitution', 'Comprobar la respuesta por sustitución', 'Conferir a resposta por substituição'],
    demoStrength1Evidence: ['Без подсказок разложила $x^2 - 5x + 6$ и нашла оба корня.', 'Without hints she worked through $x^2 - 5x + 6$ and found both roots.', 'Sin pistas resolvió $x^2 - 5x + 6$ y encontró las dos raíces.', 'Sem dicas resolveu $x^2 - 5x + 6$ e encontrou as duas raízes.'],
    demoStrength1: ['Решение через дискриминант', 'Solving with the discriminant', 'Resolver con el discriminante', 'Resolver pelo discriminante'],
    demoTask2Result: ['Решено с одной подсказкой про знак', 'Solved with one hint about the sign', 'Resuelto con una pista sobre el signo', 'Resolvido com uma dica sobre o sinal'],
    demoTask2: ['$2x^2 + 3x - 2 = 0$', '$2x^2 + 3x - 2 = 0$', '$2x^2 + 3x - 2 = 0$', '$2x^2 + 3x - 2 = 0$'],
    demoTask1Result: ['Решено верно: $x_1 = 2$, $x_2 = 3$', 'Solved correctly: $x_1 = 2$, $x_2 = 3$', 'Resuelto correctamente: $x_1 = 2$, $x_2 = 3$', 'Resolvido corretamente: $x_1 = 2$, $x_2 = 3$'],
    demoTask1: ['$x^2 - 5x + 6 = 0$', '$x^2 - 5x + 6 = 0$', '$x^2 - 5x + 6 = 0$', '$x^2 - 5x + 6 = 0$'],
    demoConspectMistakesText: ['Чаще всего ошибаются в знаке перед $4ac$ и забывают, что при отрицательном $D$ действительных корней нет.', 'The most common slips are the sign before $4ac$ and forgetting that a negative $D$ means no real roots.', 'Los errores más comunes son el signo antes de $4ac$ y olvidar que con $D$ negativo no hay raíces reales.', 'Os erros mais comuns são o sinal antes de $4ac$ e esquecer que com $D$ negativo não há raízes reais.'],
    demoConspectMistakes: ['Типичные ошибки', 'Common mistakes', 'Errores frecuentes', 'Erros comuns'],
    demoConspectExample: ['Пример', 'Example', 'Ejemplo', 'Exemplo'],
    demoConspectIntro: ['Квадратное уравнение решаем через дискриминант: он показывает, сколько у уравнения корней.', 'We solve a quadratic equation with the discriminant: it tells how many roots the equation has.', 'Resolvemos la ecuación cuadrática con el discriminante: indica cuántas raíces tiene la ecuación.', 'Resolvemos a equação do 2º grau pelo discriminante: ele mostra quantas raízes a equação tem.'],
    demoSummary: ['Повторили формулу дискриминанта, решили пять уравнений, разобрали случай $D = 0$. Аня всё увереннее проверяет ответы подстановкой.', 'We reviewed the discriminant formula, solved five equations and went through the case $D = 0$. Anna checks her answers by substitution more and more confidently.', 'Repasamos la fórmula del discriminante, resolvimos cinco ecuaciones y vimos el caso $D = 0$. Ana comprueba sus respuestas por sustitución con cada vez más seguridad.', 'Revisamos a fórmula do discriminante, resolvemos cinco equações e vimos o caso $D = 0$. A Ana confere as respostas por substituição com cada vez mais segurança.'],
    demoTopic: ['Квадратные уравнения', 'Quadratic equations', 'Ecuaciones cuadráticas', 'Equações do 2º grau'],
    demoStudentName: ['Аня (пример)', 'Anna (sample)', 'Ana (ejemplo)', 'Ana (exemplo)'],
    demoNote: ['Это пример урока: так Kavro разбирает ваши уроки. Пример исчезнет после вашего первого настоящего урока.', 'This is a sample lesson: this is how Kavro reviews your lessons. It disappears after your first real lesson.', 'Esta es una clase de ejemplo: así analiza Kavro tus clases. Desaparece después de tu primera clase real.', 'Esta é uma aula de exemplo: é assim que o Kavro analisa suas aulas. Ela some depois da sua primeira aula de verdade.'],
    demoBadge: ['Пример', 'Sample', 'Ejemplo', 'Exemplo'],

    // Calendar panel, lesson form and calendar errors
    calTitle: ['Расписание', 'Schedule', 'Agenda', 'Agenda'],
    calSubtitle: ['Вспомните контекст за 60 секунд до звонка', 'Recall context in 60 seconds before the call', 'Recuerda el contexto en 60 segundos antes de la llamada', 'Relembre o contexto em 60 segundos antes da chamada'],
    calRadarTitle: ['Перед звонком', 'Before the call', 'Antes de la llamada', 'Antes da chamada'],
    calRadarEmpty: ['В ближайшее время уроков нет.', 'No lessons coming up.', 'No hay clases próximas.', 'Nenhuma aula chegando.'],
    calRadarHint: ['Откройте прошлый конспект, чтобы вспомнить, на чём остановились', 'Open the last notes to recall where you left off', 'Abre los últimos apuntes para recordar dónde se quedaron', 'Abra o último resumo para lembrar onde vocês pararam'],
    calOpenTitle: ['Расписание уроков', 'Lesson schedule', 'Agenda de clases', 'Agenda de aulas'],
    calClose: ['Готово', 'Done', 'Listo', 'Concluir'],
    calToday: ['Сегодня', 'Today', 'Hoy', 'Hoje'],
    calPrevDay: ['Предыдущий день', 'Previous day', 'Día anterior', 'Dia anterior'],
    calNextDay: ['Следующий день', 'Next day', 'Día siguiente', 'Próximo dia'],
    calEmpty: ['На этот день уроков нет — добавьте урок ниже.', 'No lessons for this day — add a slot below.', 'No hay clases este día: agrega una abajo.', 'Nenhuma aula neste dia — adicione uma abaixo.'],
    calStatusSoon: ['Скоро', 'Upcoming', 'Próxima', 'Em breve'],
    calStatusGoing: ['Идёт запись', 'Recording', 'Grabando', 'Gravando'],
    calStatusDone: ['Проведён', 'Done', 'Realizada', 'Realizada'],
    calStatusMissed: ['Пропущен', 'Missed', 'Perdida', 'Perdida'],
    calNewStudent: ['+ Новый ученик…', '+ New student…', '+ Nuevo estudiante…', '+ Novo aluno…'],
    calStudentName: ['Имя ученика', 'Student name', 'Nombre del estudiante', 'Nome do aluno'],
    calFrom: ['С', 'From', 'De', 'De'],
    calTo: ['До', 'To', 'A', 'Até'],
    calAdd: ['Добавить урок', 'Add lesson', 'Agregar clase', 'Adicionar aula'],
    calSave: ['Сохранить', 'Save', 'Guardar', 'Salvar'],
    calCancel: ['Отмена', 'Cancel', 'Cancelar', 'Cancelar'],
    calEditTitle: ['Перенести или изменить', 'Reschedule or edit', 'Reprogramar o editar', 'Remarcar ou editar'],
    calDeleteTitle: ['Отменить урок', 'Cancel lesson', 'Cancelar clase', 'Cancelar aula'],
    calStartTitle: ['Начать урок', 'Start lesson', 'Iniciar clase', 'Iniciar aula'],
    calDeleteAsk: ['Отменить?', 'Cancel?', '¿Cancelar?', 'Cancelar?'],
    calDeleteConfirm: ['Нажмите ещё раз, чтобы отменить урок', 'Click again to cancel the lesson', 'Haz clic de nuevo para cancelar la clase', 'Clique de novo para cancelar a aula'],
    calOverlapWarn: ['Пересекается с: {list}. Сохранено, но карточка в углу всё равно покажет одну запись и одну передачу.', 'Overlaps with: {list}. Saved, but the corner still shows one recording and one handoff.', 'Se superpone con: {list}. Se guardó, pero la tarjeta de la esquina seguirá mostrando una grabación y un relevo.', 'Sobrepõe-se a: {list}. Salvo, mas o cartão do canto continua mostrando uma gravação e uma troca.'],
    calOverlapMark: ['пересечение', 'overlaps', 'se superpone', 'sobreposição'],
    calNeedStudent: ['Выберите или введите ученика.', 'Pick or type a student.', 'Elige o escribe un estudiante.', 'Escolha ou digite um aluno.'],
    calSubject: ['Предмет', 'Subject', 'Materia', 'Matéria'],
    calSubjectAny: ['По умолчанию', 'Default', 'Predeterminada', 'Padrão'],
    calSubjectsEmpty: ['Предметы не выбраны — отметьте их: Настройки → Аккаунт.', 'No subjects chosen: pick them in Settings → Account.', 'No hay materias elegidas: márcalas en Configuración → Cuenta.', 'Nenhuma matéria escolhida: marque-as em Configurações → Conta.'],
    calErr_time_invalid: ['Укажите время начала и конца (ЧЧ:ММ).', 'Enter start and end time (HH:MM).', 'Indica la hora de inicio y de fin (HH:MM).', 'Informe o horário de início e de fim (HH:MM).'],
    calErr_end_before_start: ['Конец должен быть позже начала.', 'End must be after start.', 'El fin debe ser posterior al inicio.', 'O fim deve ser depois do início.'],
    calErr_already_recording: ['Уже идёт запись. Сначала завершите её.', 'A recording is already running. Finish it first.', 'Ya hay una grabación en curso. Termínala primero.', 'Já há uma gravação em andamento. Encerre-a primeiro.'],
    calErr_not_recording: ['Сейчас ничего не записывается.', 'Nothing is being recorded.', 'No se está grabando nada.', 'Nada está sendo gravado.'],
    calErr_unknown_slot: ['Урок не найден; расписание обновляется, попробуйте снова.', 'Lesson not found; the schedule is refreshing, try again.', 'No se encontró la clase; la agenda se está actualizando, inténtalo de nuevo.', 'Aula não encontrada; a agenda está sendo atualizada, tente de novo.'],
    calErr_not_startable: ['Этот урок уже нельзя начать.', 'This lesson can no longer be started.', 'Esta clase ya no se puede iniciar.', 'Esta aula não pode mais ser iniciada.'],
    calErr_no_next: ['Следующего урока нет.', 'There is no next lesson.', 'No hay una clase siguiente.', 'Não há próxima aula.'],
    calErr_busy: ['Подождите, предыдущее действие ещё выполняется.', 'Please wait, the previous action is still running.', 'Espera, la acción anterior todavía está en curso.', 'Aguarde, a ação anterior ainda está em andamento.'],
    calErr_network: ['Нет связи с сервером.', 'Cannot reach the server.', 'No se puede conectar con el servidor.', 'Não foi possível conectar ao servidor.'],
    calErr_email_not_verified: ['Подтвердите e-mail, чтобы записывать уроки: откройте ссылку из письма. Нужно новое письмо? Настройки → Аккаунт.', 'Confirm your email to record lessons: open the link from the email. Need a new one? Settings → Account.', 'Confirma tu correo para grabar clases: abre el enlace del correo. ¿Necesitas uno nuevo? Configuración → Cuenta.', 'Confirme seu e-mail para gravar aulas: abra o link do e-mail. Precisa de um novo? Configurações → Conta.'],
    calErr_lesson_already_active: ['В этом аккаунте уже идёт другой урок. Завершите его, чтобы начать новый.', 'Another lesson is already running on this account. Finish it to start a new one.', 'Ya hay otra clase en curso en esta cuenta. Termínala para iniciar una nueva.', 'Já há outra aula em andamento nesta conta. Encerre-a para iniciar uma nova.'],
    calRecurrence: ['Повтор', 'Repeat', 'Repetición', 'Repetição'],
    calRecurrenceOneShot: ['Один раз', 'Once', 'Una vez', 'Uma vez'],
    calRecurrenceWeekly: ['Каждую неделю', 'Every week', 'Cada semana', 'Toda semana'],
    calRescheduleSingle: ['Только этот урок', 'This lesson only', 'Solo esta clase', 'Só esta aula'],
    calRescheduleSeries: ['Вся еженедельная серия', 'Entire weekly series', 'Toda la serie semanal', 'Toda a série semanal'],
    calApplyTo: ['Применить к', 'Apply to', 'Aplicar a', 'Aplicar a'],
    calCancelLesson: ['Отменить урок', 'Cancel lesson', 'Cancelar clase', 'Cancelar aula'],
    calCancelLessonSure: ['Точно отменить?', 'Cancel for sure?', '¿Seguro que quieres cancelar?', 'Cancelar mesmo?'],
    calKeepAsIs: ['Оставить как есть', 'Keep as is', 'Dejar como está', 'Deixar como está'],
    calCancelled: ['Урок отменён', 'Lesson cancelled', 'Clase cancelada', 'Aula cancelada'],
    calCancelledSeries: ['Уроки серии отменены', 'Series lessons cancelled', 'Clases de la serie canceladas', 'Aulas da série canceladas'],
    calErr_student_required: ['Уроки записываются только с учеником: начните урок из расписания.', 'Lessons are recorded only with a student: start it from the schedule.', 'Las clases solo se graban con un estudiante: iníciala desde la agenda.', 'As aulas só são gravadas com um aluno: inicie pela agenda.'],
    calErr_consent_required: ['Нужно согласие ученика или родителя на запись. Откройте Kavro: оформите согласие, и урок начнётся.', 'The student\'s or parent\'s recording consent is needed. Open Kavro: add it and the lesson will start.', 'Se necesita el consentimiento de grabación del estudiante o de su madre, padre o tutor. Abre Kavro: regístralo y la clase comenzará.', 'É preciso o consentimento de gravação do aluno ou do responsável. Abra o Kavro: registre-o e a aula vai começar.'],
    calErr_managed_by_calendar: ['Этот урок пришёл из подключённого календаря: измените его там', 'This lesson comes from the connected calendar: change it there', 'Esta clase viene del calendario conectado: cámbiala allí', 'Esta aula vem da agenda conectada: altere-a lá'],
    calViewWeek: ['Неделя', 'Week', 'Semana', 'Semana'],
    calViewDay: ['День', 'Day', 'Día', 'Dia'],
    calPrevWeek: ['Предыдущая неделя', 'Previous week', 'Semana anterior', 'Semana anterior'],
    calNextWeek: ['Следующая неделя', 'Next week', 'Semana siguiente', 'Próxima semana'],
    calDate: ['Дата', 'Date', 'Fecha', 'Data'],
    calWeekEmpty: ['На этой неделе уроков нет.', 'No lessons this week.', 'No hay clases esta semana.', 'Nenhuma aula nesta semana.'],
    calMoved: ['Урок перенесён на {time}', 'Lesson moved to {time}', 'Clase movida a las {time}', 'Aula movida para {time}'],
    calRenamed: ['Теперь ученик — «{name}»', 'The student is now “{name}”', 'Ahora el estudiante se llama “{name}”', 'Agora o aluno se chama “{name}”'],
    calRenameSave: ['Сохранить', 'Save', 'Guardar', 'Salvar'],
    calRenameStudent: ['Переименовать', 'Rename', 'Cambiar nombre', 'Renomear'],
    calNewLesson: ['Новый урок', 'New lesson', 'Nueva clase', 'Nova aula'],
    calEditLesson: ['Изменить урок: {name}', 'Edit lesson: {name}', 'Editar clase: {name}', 'Editar aula: {name}'],

    // Corner card
    cornerSoon: ['{name} · через {min} мин', '{name} · in {min} min', '{name} · en {min} min', '{name} · em {min} min'],
    cornerDue: ['{name} · пора начинать', '{name} · time to start', '{name} · hora de empezar', '{name} · hora de começar'],
    cornerLate: ['{name} · начался {min} мин назад', '{name} · started {min} min ago', '{name} · empezó hace {min} min', '{name} · começou há {min} min'],
    cornerRunning: ['{name} · запись {clock}', '{name} · recording {clock}', '{name} · grabando {clock}', '{name} · gravando {clock}'],
    cornerOvertime: ['{name} · время вышло', '{name} · time is up', '{name} · se acabó el tiempo', '{name} · o tempo acabou'],
    cornerNoCard: ['Урок без карточки', 'Lesson without a card', 'Clase sin tarjeta', 'Aula sem cartão'],
    cornerStartBtn: ['Начать', 'Start', 'Iniciar', 'Iniciar'],
    cornerFinish: ['Завершить', 'Finish', 'Terminar', 'Encerrar'],
    cornerFinishOnly: ['Только завершить', 'Finish only', 'Solo terminar', 'Só encerrar'],
    cornerHandoff: ['Завершить: {from}, начать: {to}', 'Finish {from} and start {to}', 'Terminar con {from} y empezar con {to}', 'Encerrar {from} e iniciar {to}'],
    cornerHandoffNoCard: ['Завершить и начать: {to}', 'Finish and start {to}', 'Terminar y empezar con {to}', 'Encerrar e iniciar {to}'],
    cornerSkipTitle: ['Пропустить этот урок', 'Skip this lesson', 'Omitir esta clase', 'Pular esta aula'],
    cornerCollapse: ['Свернуть', 'Collapse', 'Contraer', 'Recolher'],
    cornerExpand: ['Развернуть', 'Expand', 'Expandir', 'Expandir'],

    // External calendar links
    icsSummary: ['Подключить Google или Яндекс Календарь', 'Connect Google or Yandex Calendar', 'Conectar Google Calendar o Yandex Calendar', 'Conectar o Google Agenda ou o Yandex Calendar'],
    icsSummaryConnected: ['Подключено календарей: {count}', 'Connected calendars: {count}', 'Calendarios conectados: {count}', 'Agendas conectadas: {count}'],
    icsHowto: ['Заведите в Google или Яндексе отдельный календарь только для уроков: каждое событие в нём — урок, а название события — имя ученика. Kavro забирает его каждые 15 минут. Не добавляйте туда личные дела.', 'Create a separate calendar for lessons only in Google or Yandex: every event in it is a lesson, and the event title is the student\'s name. Kavro pulls it every 15 minutes. Do not put personal events there.', 'Crea en Google o Yandex un calendario aparte solo para clases: cada evento es una clase y el título del evento es el nombre del estudiante. Kavro lo consulta cada 15 minutos. No pongas ahí eventos personales.', 'Crie no Google ou no Yandex uma agenda separada só para aulas: cada evento é uma aula e o título do evento é o nome do aluno. O Kavro busca essa agenda a cada 15 minutos. Não coloque compromissos pessoais nela.'],
    icsYandex: ['Яндекс Календарь', 'Yandex Calendar', 'Calendario de Yandex', 'Calendário do Yandex'],
    icsStep_google_1: ['Откройте calendar.google.com и создайте отдельный календарь для уроков.', 'Open calendar.google.com and create a separate calendar for lessons.', 'Abre calendar.google.com y crea un calendario aparte para tus clases.', 'Abra calendar.google.com e crie uma agenda separada para as aulas.'],
    icsStep_google_2: ['В настройках этого календаря откройте раздел «Интеграция календаря».', 'In that calendar’s settings, open “Integrate calendar”.', 'En la configuración de ese calendario, abre “Integrar el calendario”.', 'Nas configurações dessa agenda, abra “Integrar agenda”.'],
    icsStep_google_3: ['Скопируйте «Закрытый адрес в формате iCal».', 'Copy the “Secret address in iCal format”.', 'Copia la “Dirección secreta en formato iCal”.', 'Copie o “Endereço secreto no formato iCal”.'],
    icsStep_google_4: ['Вставьте ссылку ниже и нажмите «Подключить».', 'Paste the link below and press “Connect”.', 'Pega el enlace abajo y pulsa “Conectar”.', 'Cole o link abaixo e clique em “Conectar”.'],
    icsStep_yandex_1: ['Откройте calendar.yandex.ru и создайте отдельный календарь для уроков.', 'Open calendar.yandex.ru and create a separate calendar for lessons.', 'Abre calendar.yandex.ru y crea un calendario aparte para tus clases.', 'Abra calendar.yandex.ru e crie uma agenda separada para as aulas.'],
    icsStep_yandex_2: ['Наведите на календарь, нажмите ⚙ и откройте вкладку «Экспорт».', 'Hover over the calendar, press ⚙ and open the “Export” tab.', 'Pasa el cursor sobre el calendario, pulsa ⚙ y abre la pestaña “Exportar”.', 'Passe o cursor sobre a agenda, clique em ⚙ e abra a aba “Exportar”.'],
    icsStep_yandex_3: ['Выберите формат iCal и скопируйте ссылку.', 'Choose the iCal format and copy the link.', 'Elige el formato iCal y copia el enlace.', 'Escolha o formato iCal e copie o link.'],
    icsStep_yandex_4: ['Вставьте ссылку ниже и нажмите «Подключить».', 'Paste the link below and press “Connect”.', 'Pega el enlace abajo y pulsa “Conectar”.', 'Cole o link abaixo e clique em “Conectar”.'],
    icsUrlPh: ['Ссылка на календарь в формате iCal (https://…)', 'Calendar link in iCal format (https://…)', 'Enlace del calendario en formato iCal (https://…)', 'Link da agenda no formato iCal (https://…)'],
    icsConnect: ['Подключить', 'Connect', 'Conectar', 'Conectar'],
    icsConnecting: ['Подключаем и загружаем уроки…', 'Connecting and loading lessons…', 'Conectando y cargando clases…', 'Conectando e carregando aulas…'],
    icsConnected: ['Готово: найдено уроков — {count}', 'Done: lessons found — {count}', 'Listo. Clases encontradas: {count}', 'Pronto: aulas encontradas — {count}'],
    icsSyncing: ['Обновляем…', 'Updating…', 'Actualizando…', 'Atualizando…'],
    icsSyncNow: ['Обновить', 'Update', 'Actualizar', 'Atualizar'],
    icsDisconnect: ['Отключить', 'Disconnect', 'Desconectar', 'Desconectar'],
    icsDisconnected: ['Календарь отключён; будущие импортированные уроки удалены', 'Calendar disconnected; future imported lessons removed', 'Calendario desconectado; se eliminaron las clases importadas futuras', 'Agenda desconectada; as aulas importadas futuras foram removidas'],
    icsSynced: ['обновлено в {time}, уроков: {count}', 'updated at {time}, lessons: {count}', 'actualizado a las {time}, clases: {count}', 'atualizado às {time}, aulas: {count}'],
    icsNeverSynced: ['ещё не обновлялся', 'not updated yet', 'aún no se actualizó', 'ainda não atualizada'],
    icsBadge: ['календарь', 'calendar', 'calendario', 'agenda'],
    icsBadgeTitle: ['Урок из подключённого календаря: меняйте его там', 'Lesson from the connected calendar: change it there', 'Clase del calendario conectado: cámbiala allí', 'Aula da agenda conectada: altere-a lá'],
    icsErr_https_required: ['Ссылка должна начинаться с https://', 'The link must start with https://', 'El enlace debe empezar con https://', 'O link deve começar com https://'],
    icsErr_bad_url: ['Это не похоже на ссылку на календарь', 'This does not look like a calendar link', 'Esto no parece un enlace de calendario', 'Isso não parece um link de agenda'],
    icsErr_link_revoked: ['Ссылка не работает: возможно, её сбросили. Скопируйте новую', 'The link does not work: it may have been reset. Copy a new one', 'El enlace no funciona: quizá se restableció. Copia uno nuevo', 'O link não funciona: talvez tenha sido redefinido. Copie um novo'],
    icsErr_not_ics: ['По этой ссылке нет календаря. Нужна ссылка в формате iCal (.ics)', 'There is no calendar at this link. Use the iCal (.ics) link', 'No hay ningún calendario en este enlace. Usa el enlace iCal (.ics)', 'Não há agenda neste link. Use o link iCal (.ics)'],
    icsErr_too_large: ['Календарь слишком большой. Подключите отдельный календарь только с уроками', 'The calendar is too large. Connect a separate calendar with lessons only', 'El calendario es demasiado grande. Conecta un calendario aparte solo con clases', 'A agenda é grande demais. Conecte uma agenda separada só com aulas'],
    icsErr_fetch_failed: ['Не удалось загрузить календарь. Проверьте ссылку и попробуйте позже', 'Could not load the calendar. Check the link and try later', 'No se pudo cargar el calendario. Revisa el enlace e inténtalo más tarde', 'Não foi possível carregar a agenda. Confira o link e tente mais tarde'],
    icsErr_dns_failed: ['Не удалось найти сервер календаря. Проверьте ссылку', 'Could not find the calendar server. Check the link', 'No se encontró el servidor del calendario. Revisa el enlace', 'Não foi possível encontrar o servidor da agenda. Confira o link'],
    icsErr_blocked_address: ['Такая ссылка не поддерживается', 'This link is not supported', 'Este enlace no es compatible', 'Este link não é compatível'],
    icsErr_too_many_redirects: ['Не удалось загрузить календарь. Проверьте ссылку', 'Could not load the calendar. Check the link', 'No se pudo cargar el calendario. Revisa el enlace', 'Não foi possível carregar a agenda. Confira o link'],
    icsErr_too_many_feeds: ['Можно подключить не больше трёх календарей', 'You can connect up to three calendars', 'Puedes conectar hasta tres calendarios', 'Você pode conectar até três agendas'],

    // Recording consent
    consentTitle: ['Согласие на запись: {name}', 'Recording consent: {name}', 'Consentimiento de grabación: {name}', 'Consentimento de gravação: {name}'],
    consentExplain: ['Уроки можно записывать только с письменного согласия ученика или его родителя. Скопируйте текст ниже, отправьте его в мессенджер или на почту и отметьте, когда получите ответ «Согласен».', 'Lessons can be recorded only with the written consent of the student or a parent. Copy the text below, send it by messenger or email, and tick the box once they reply “I agree”.', 'Las clases solo se pueden grabar con el consentimiento por escrito del estudiante o de su madre, padre o tutor. Copia el texto de abajo, envíalo por mensajería o correo y marca la casilla cuando respondan “Acepto”.', 'As aulas só podem ser gravadas com o consentimento por escrito do aluno ou do responsável. Copie o texto abaixo, envie por mensagem ou e-mail e marque a caixa quando responderem “Concordo”.'],
    consentCopy: ['Скопировать текст', 'Copy the text', 'Copiar el texto', 'Copiar o texto'],
    consentCopied: ['Текст скопирован — отправьте его ученику или родителю', 'Text copied — send it to the student or parent', 'Texto copiado: envíalo al estudiante o a su madre, padre o tutor', 'Texto copiado — envie ao aluno ou ao responsável'],
    consentCopyManual: ['Не удалось скопировать. Выделите текст ниже и скопируйте вручную.', 'Could not copy. Select the text below and copy it by hand.', 'No se pudo copiar. Selecciona el texto de abajo y cópialo a mano.', 'Não foi possível copiar. Selecione o texto abaixo e copie manualmente.'],
    consentPreview: ['Текст согласия', 'Consent text', 'Texto del consentimiento', 'Texto do consentimento'],
    consentConfirm: ['Подтвердить согласие', 'Confirm consent', 'Confirmar consentimiento', 'Confirmar consentimento'],
    consentLater: ['Позже', 'Later', 'Más tarde', 'Mais tarde'],
    consentSaving: ['Сохраняем…', 'Saving…', 'Guardando…', 'Salvando…'],
    consentFailed: ['Не удалось сохранить согласие. Попробуйте ещё раз.', 'Could not save the consent. Try again.', 'No se pudo guardar el consentimiento. Inténtalo de nuevo.', 'Não foi possível salvar o consentimento. Tente de novo.'],
    consentOutdated: ['Текст согласия обновился. Закройте окно и откройте его снова, чтобы отправить новый текст.', 'The consent text has changed. Close this window and open it again to send the new text.', 'El texto del consentimiento cambió. Cierra esta ventana y ábrela de nuevo para enviar el texto nuevo.', 'O texto do consentimento mudou. Feche esta janela e abra de novo para enviar o texto novo.'],
    consentLoadFailed: ['Не удалось загрузить текст согласия. Проверьте интернет и откройте окно снова.', 'Could not load the consent text. Check your internet connection and open the window again.', 'No se pudo cargar el texto del consentimiento. Revisa tu conexión y abre la ventana de nuevo.', 'Não foi possível carregar o texto do consentimento. Confira sua internet e abra a janela de novo.'],
    consentMissingBadge: ['нет согласия', 'no consent', 'sin consentimiento', 'sem consentimento'],
    consentMissingTitle: ['Нет согласия на запись — нажмите, чтобы оформить', 'No recording consent — click to add it', 'Sin consentimiento de grabación: haz clic para registrarlo', 'Sem consentimento de gravação — clique para registrar'],

    // Erasing a student's data
    eraseStudent: ['Удалить данные ученика', 'Delete student data', 'Eliminar datos del estudiante', 'Excluir dados do aluno'],
    eraseStudentConfirm: ['Точно удалить? Нажмите ещё раз', 'Delete for sure? Click again', '¿Seguro que quieres eliminar? Haz clic otra vez', 'Excluir mesmo? Clique de novo'],
    eraseStudentDone: ['Данные удалены: {name}. Акт № {act}', 'Data of {name} deleted. Record no. {act}', 'Datos de {name} eliminados. Acta n.º {act}', 'Dados de {name} excluídos. Termo nº {act}'],

    // Dashboard
    dashReviewDue: ['Ошибки на повторение', 'Errors to review', 'Errores para repasar', 'Erros para revisar'],
    dashReviewDismiss: ['Разобрали', 'Reviewed', 'Repasado', 'Revisado'],
    dashReviewDismissErr: ['Не удалось отметить. Попробуйте ещё раз.', 'Could not mark it. Try again.', 'No se pudo marcar. Inténtalo de nuevo.', 'Não foi possível marcar. Tente de novo.'],
    dashDownloadPdfIn: ['Скачать PDF {flag}', 'Download PDF {flag}', 'Descargar PDF {flag}', 'Baixar PDF {flag}'],
    dashDownloadPdfInTitle: ['Конспект на языке: {language}', 'Notes in {language}', 'Apuntes en {language}', 'Resumo em {language}'],
    dashToday: ['Сегодня', 'Today', 'Hoy', 'Hoje'],
    dashAddSlot: ['Добавить урок', 'Add a lesson', 'Agregar una clase', 'Adicionar uma aula'],
    dashOpenCal: ['Расписание', 'Schedule', 'Agenda', 'Agenda'],
    dashNoSlots: ['Сегодня уроков нет.', 'No lessons today.', 'Hoy no hay clases.', 'Nenhuma aula hoje.'],
    dashPreLessonRadar: ['Контекст за 60 секунд', 'Review context in 60 seconds', 'Contexto en 60 segundos', 'Contexto em 60 segundos'],
    dashPreLessonEmpty: ['После первого урока с этим учеником здесь появится краткое напоминание: что проходили и что повторить.', 'After your first lesson with this student, a short reminder appears here: what you covered and what to review.', 'Después de tu primera clase con este estudiante, aquí aparecerá un breve recordatorio: qué vieron y qué repasar.', 'Depois da sua primeira aula com este aluno, aqui aparece um lembrete curto: o que vocês viram e o que revisar.'],
    dashRecapitulate: ['Проверить сегодня', 'Check today', 'Revisar hoy', 'Conferir hoje'],
    dashNewTopics: ['Что можно дальше', 'What could come next', 'Qué podría seguir', 'O que pode vir a seguir'],
    dashTutorNotes: ['Заметки преподавателя', 'Tutor notes', 'Notas del profesor', 'Notas do professor'],
    dashPlanNow: ['По плану', 'On the plan', 'Según el plan', 'No plano'],
    dashMore: ['Подробнее', 'More', 'Ver más', 'Ver mais'],
    dashLastLesson: ['Прошлый урок', 'Previous lesson', 'Clase anterior', 'Aula anterior'],
    dashDownloadPdf: ['Скачать PDF', 'Download PDF', 'Descargar PDF', 'Baixar PDF'],
    dashShareLink: ['Ссылка для ученика', 'Student link', 'Enlace para el estudiante', 'Link para o aluno'],
    dashShareCopied: ['Ссылка скопирована — отправьте её ученику', 'Link copied — send it to the student', 'Enlace copiado: envíalo al estudiante', 'Link copiado — envie para o aluno'],
    dashShareErr: ['Не удалось получить ссылку', 'Could not get the link', 'No se pudo obtener el enlace', 'Não foi possível obter o link'],
    dashPdfSaving: ['Сохраняем PDF…', 'Saving the PDF…', 'Guardando el PDF…', 'Salvando o PDF…'],
    dashPdfSaved: ['PDF сохранён', 'PDF saved', 'PDF guardado', 'PDF salvo'],
    dashPdfErr: ['Не удалось сохранить PDF. Попробуйте ещё раз.', 'Could not save the PDF. Try again.', 'No se pudo guardar el PDF. Inténtalo de nuevo.', 'Não foi possível salvar o PDF. Tente de novo.'],
    dashReschedule: ['Перенести', 'Reschedule', 'Reprogramar', 'Remarcar'],
    dashCancelLesson: ['Отменить', 'Cancel', 'Cancelar', 'Cancelar'],
    dashCancelAsk: ['Отменить урок?', 'Cancel the lesson?', '¿Cancelar la clase?', 'Cancelar a aula?'],
    dashCancelYes: ['Да, отменить', 'Yes, cancel', 'Sí, cancelar', 'Sim, cancelar'],
    dashCancelNo: ['Не отменять', 'Keep it', 'No cancelar', 'Manter'],
    dashSignInTitle: ['Войдите, чтобы увидеть свои уроки', 'Sign in to see your lessons', 'Inicia sesión para ver tus clases', 'Entre para ver suas aulas'],
    dashSignInBody: ['Здесь будут расписание на сегодня, конспекты и прогресс ваших учеников.', 'Your schedule for today, lesson notes and your students’ progress will be here.', 'Aquí verás tu agenda de hoy, los apuntes de clase y el progreso de tus estudiantes.', 'Aqui ficam sua agenda de hoje, os resumos das aulas e o progresso dos seus alunos.'],

    // Notes panel
    repTitle: ['Конспекты', 'Notes', 'Apuntes', 'Resumos'],
    repOpenTitle: ['Конспекты после урока', 'Notes after the lesson', 'Apuntes después de la clase', 'Resumos depois da aula'],
    repClose: ['Готово', 'Done', 'Listo', 'Concluir'],
    repEmpty: ['Уроков пока нет — после первого урока здесь появится его конспект.', 'No lessons yet — after your first lesson its notes appear here.', 'Aún no hay clases: después de tu primera clase, aquí aparecerán sus apuntes.', 'Ainda não há aulas — depois da sua primeira aula, o resumo dela aparece aqui.'],
    repPick: ['Выберите урок слева, чтобы открыть его конспект.', 'Pick a lesson on the left to open its notes.', 'Elige una clase a la izquierda para abrir sus apuntes.', 'Escolha uma aula à esquerda para abrir o resumo.'],
    repLoading: ['Загружаем…', 'Loading…', 'Cargando…', 'Carregando…'],
    repWaiting: ['Конспект готовится, это займёт несколько минут.', 'The notes are being prepared; this takes a few minutes.', 'Los apuntes se están preparando; tarda unos minutos.', 'O resumo está sendo preparado; leva alguns minutos.'],
    repErrNetwork: ['Нет связи с сервером.', 'Cannot reach the server.', 'No se puede conectar con el servidor.', 'Não foi possível conectar ao servidor.'],
    repErrAuth: ['Войдите, чтобы видеть свои конспекты.', 'Sign in to see your notes.', 'Inicia sesión para ver tus apuntes.', 'Entre para ver seus resumos.'],
    repNoBody: ['Конспект ещё готовится.', 'The notes are still being built.', 'Los apuntes todavía se están preparando.', 'O resumo ainda está sendo preparado.'],
    repFailedGeneric: ['Не удалось подготовить конспект. Можно попробовать позже.', 'Could not build the notes. You can try again later.', 'No se pudieron preparar los apuntes. Puedes intentarlo más tarde.', 'Não foi possível preparar o resumo. Você pode tentar mais tarde.'],
    repProtocol: ['Протокол', 'Protocol', 'Acta de la clase', 'Registro da aula'],
    repStrengths: ['Что получилось', 'What went well', 'Lo que salió bien', 'O que deu certo'],
    repProblems: ['Точки роста', 'Growth points', 'Puntos a mejorar', 'Pontos a melhorar'],
    repHowStudent: ['Как написал ученик', 'What the student wrote', 'Lo que escribió el estudiante', 'O que o aluno escreveu'],
    repHowCorrect: ['Как правильно', 'The right way', 'Cómo es correcto', 'Como fica certo'],
    repHomework: ['Домашнее задание', 'Homework', 'Tarea', 'Lição de casa'],
    repMisconceptions: ['Заблуждения', 'Misconceptions', 'Ideas erróneas', 'Concepções erradas'],
    repBelief: ['Что думает ученик', 'What the student believes', 'Lo que cree el estudiante', 'O que o aluno pensa'],
    repProgress: ['Прогресс', 'Progress', 'Progreso', 'Progresso'],
    repPlanSuggestions: ['Предложения к учебному плану', 'Study plan suggestions', 'Sugerencias para el plan de estudio', 'Sugestões para o plano de estudos'],
    repPlanAccept: ['Принять', 'Accept', 'Aceptar', 'Aceitar'],
    repPlanReject: ['Отклонить', 'Decline', 'Rechazar', 'Recusar'],
    repPlanAccepted: ['Принято', 'Accepted', 'Aceptada', 'Aceita'],
    repPlanRejected: ['Отклонено', 'Declined', 'Rechazada', 'Recusada'],
    repPlanAdd: ['Добавить тему', 'Add topic', 'Agregar tema', 'Adicionar tópico'],
    repPlanPlanned: ['запланировано', 'planned', 'planificado', 'planejado'],
    repPlanInProgress: ['в работе', 'in progress', 'en curso', 'em andamento'],
    repPlanDone: ['пройдено', 'done', 'completado', 'concluído'],
    repTasks: ['Задачи урока', 'Lesson tasks', 'Ejercicios de la clase', 'Exercícios da aula'],
    repIndepSolo: ['сам', 'on their own', 'solo', 'sozinho'],
    repIndepHint: ['с подсказкой', 'with a hint', 'con una pista', 'com dica'],
    repIndepGuided: ['вместе с преподавателем', 'with the teacher', 'con el profesor', 'com o professor'],
    repIndepUnsolved: ['не решено', 'not solved', 'sin resolver', 'não resolvido'],
    repTalkShare: ['Кто сколько говорил', 'Talk time', 'Tiempo de habla', 'Tempo de fala'],
    repTalkTutor: ['Преподаватель', 'Teacher', 'Profesor', 'Professor'],
    repTalkStudent: ['Ученик', 'Student', 'Estudiante', 'Aluno'],
    repParentReport: ['Отчёт для родителей', 'Report for parents', 'Informe para los padres', 'Relatório para os pais'],
    repCopyText: ['Скопировать текст', 'Copy the text', 'Copiar el texto', 'Copiar o texto'],
    repNextFocus: ['Фокус следующего урока', 'Focus of the next lesson', 'Enfoque de la próxima clase', 'Foco da próxima aula'],
    repConspectStudy: ['Конспект на изучаемом языке', 'Notes in the studied language', 'Apuntes en el idioma de estudio', 'Resumo no idioma estudado'],
    repConspect: ['Конспект', 'Notes', 'Apuntes', 'Resumo'],
    repCopied: ['Скопировано', 'Copied', 'Copiado', 'Copiado'],
    repCopyFail: ['Не удалось скопировать', 'Could not copy', 'No se pudo copiar', 'Não foi possível copiar'],
    repEmptySection: ['—', '—', '—', '—'],
    repUntitled: ['Урок', 'Lesson', 'Clase', 'Aula'],
    repSealPending: ['Урок ещё сохраняется на сервере. Конспект откроется, когда запись будет полностью отправлена.', 'The lesson is still being saved on the server. Its notes open once the recording is fully sent.', 'La clase todavía se está guardando en el servidor. Los apuntes se abrirán cuando la grabación se haya enviado por completo.', 'A aula ainda está sendo salva no servidor. O resumo abre quando a gravação tiver sido enviada por completo.'],
    repStatusWaitingChunks: ['Бережно сохраняем урок…', 'Gently saving the lesson…', 'Guardando la clase con cuidado…', 'Salvando a aula com cuidado…'],
    repStatusQueued: ['в очереди', 'in queue', 'en cola', 'na fila'],
    repStatusDiscarded: ['отменён', 'cancelled', 'cancelada', 'cancelada'],
    repQueuedEta: ['Конспект в очереди, примерно {n} мин.', 'Lesson notes are in the queue, about {n} min.', 'Los apuntes están en cola, unos {n} min.', 'O resumo está na fila, cerca de {n} min.'],
    repQueuedNote: ['Конспект в очереди и скоро начнёт готовиться.', 'Lesson notes are in the queue and will start soon.', 'Los apuntes están en cola y empezarán pronto.', 'O resumo está na fila e começa em breve.'],
    repDiscardedNote: ['Урок отменён, его запись удалена — конспекта не будет.', 'The lesson was cancelled and its recording deleted, so there are no notes.', 'La clase se canceló y su grabación se eliminó, así que no habrá apuntes.', 'A aula foi cancelada e a gravação excluída, então não haverá resumo.'],
    repStatusRunning: ['Слушаем диалог и читаем доску…', 'Listening to the dialogue and reading the board…', 'Escuchando el diálogo y leyendo la pizarra…', 'Ouvindo o diálogo e lendo a lousa…'],
    repStatusDone: ['готово', 'done', 'listo', 'pronto'],
    repStatusFailed: ['Не удалось подготовить конспект', 'Could not build the notes', 'No se pudieron preparar los apuntes', 'Não foi possível preparar o resumo'],
    repStatusNone: ['нет конспекта', 'no notes', 'sin apuntes', 'sem resumo'],
    repStatusTooShort: ['слишком короткий', 'too short', 'demasiado corta', 'curta demais'],
    repStatusNoContent: ['нечего разбирать', 'nothing to review', 'nada que analizar', 'nada para analisar'],
    repTooShortNote: ['Урок был короче 5 минут, поэтому конспект не составляется.', 'The lesson was shorter than 5 minutes, so no notes are made.', 'La clase duró menos de 5 minutos, así que no se preparan apuntes.', 'A aula durou menos de 5 minutos, então não é feito resumo.'],
    repNoContentNote: ['В записи нет речи и записей на доске, поэтому конспект не создаётся. Проверьте, что микрофоны были включены.', 'The recording has no speech and no board notes, so no lesson notes are created. Check that the microphones were on.', 'La grabación no tiene voz ni notas en la pizarra, así que no se crean apuntes. Revisa que los micrófonos estuvieran encendidos.', 'A gravação não tem fala nem anotações na lousa, então nenhum resumo é criado. Confira se os microfones estavam ligados.'],
    repStudentMoved: ['Урок привязан к ученику: {name}', 'Lesson moved to {name}', 'Clase asignada a {name}', 'Aula transferida para {name}'],
    repStudentBusy: ['Ученика можно сменить, когда конспект будет готов', 'You can change the student once the notes are ready', 'Podrás cambiar el estudiante cuando los apuntes estén listos', 'Você pode trocar o aluno quando o resumo estiver pronto'],
    repStudentAttach: ['Другой ученик', 'Another student', 'Otro estudiante', 'Outro aluno'],
    repStudentAttachFirst: ['Указать ученика', 'Assign a student', 'Asignar un estudiante', 'Atribuir um aluno'],
    repFilterPh: ['Поиск по ученику или теме', 'Find by student or topic', 'Buscar por estudiante o tema', 'Buscar por aluno ou tema'],
    repFilterEmpty: ['Ничего не найдено по запросу «{q}».', 'Nothing matches “{q}”.', 'No hay resultados para “{q}”.', 'Nada encontrado para “{q}”.'],
    repFailedSupport: ['Написать в поддержку', 'Contact support', 'Contactar con soporte', 'Falar com o suporte'],
    repSeverity_high: ['высокая важность', 'high importance', 'importancia alta', 'importância alta'],
    repSeverity_medium: ['средняя важность', 'medium importance', 'importancia media', 'importância média'],
    repSeverity_low: ['низкая важность', 'low importance', 'importancia baja', 'importância baixa'],

    // Lesson-notes editing
    conspectErr_formula: ['формула не читается рядом с «{near}»', 'a formula cannot be read near “{near}”', 'una fórmula no se puede leer cerca de «{near}»', 'uma fórmula não pode ser lida perto de “{near}”'],
    conspectErr_markdown: ['блок кода с тремя обратными кавычками не закрыт рядом с «{near}»', 'a code block fenced with three backticks is not closed near “{near}”', 'un bloque de código con tres comillas invertidas no está cerrado cerca de «{near}»', 'um bloco de código com três crases não foi fechado perto de “{near}”'],
    conspectErr_math: ['формула не закрыта рядом с «{near}»', 'a formula is not closed near “{near}”', 'una fórmula no está cerrada cerca de «{near}»', 'uma fórmula não foi fechada perto de “{near}”'],
    conspectErr_environment: ['\\begin и \\end не совпадают рядом с «{near}»', '\\begin and \\end do not match near “{near}”', '\\begin y \\end no coinciden cerca de «{near}»', '\\begin e \\end não correspondem perto de “{near}”'],
    conspectErr_braces: ['незакрытая или лишняя фигурная скобка рядом с «{near}»', 'an unclosed or extra curly brace near “{near}”', 'una llave sin cerrar o de más cerca de «{near}»', 'uma chave não fechada ou sobrando perto de “{near}”'],
    conspectErr_document: ['в документе должны остаться \\documentclass, \\begin{document} и \\end{document}', 'the document must keep \\documentclass, \\begin{document} and \\end{document}', 'el documento debe conservar \\documentclass, \\begin{document} y \\end{document}', 'o documento deve manter \\documentclass, \\begin{document} e \\end{document}'],
    conspectErr_forbidden: ['недопустимая команда LaTeX рядом с «{near}»', 'a LaTeX command that is not allowed near “{near}”', 'un comando de LaTeX no permitido cerca de «{near}»', 'um comando LaTeX não permitido perto de “{near}”'],
    conspectErr_too_long: ['текст слишком длинный', 'the text is too long', 'el texto es demasiado largo', 'o texto é longo demais'],
    conspectErr_empty: ['конспект пустой', 'the notes are empty', 'los apuntes están vacíos', 'o resumo está vazio'],
    conspectSaveRefused: ['Изменения нельзя сохранить', 'The changes cannot be saved', 'No se pueden guardar los cambios', 'Não é possível salvar as alterações'],
    conspectSaved: ['Конспект сохранён', 'Notes saved', 'Apuntes guardados', 'Resumo salvo'],
    conspectEditHint: ['Правьте текст как в обычном редакторе; формулы меняются по щелчку.', 'Edit the text as in any editor; click a formula to change it.', 'Edita el texto como en cualquier editor; haz clic en una fórmula para cambiarla.', 'Edite o texto como em qualquer editor; clique numa fórmula para alterá-la.'],
    conspectErr_compile: ['после этой правки конспект больше не собирается в PDF — отмените последнее изменение', 'after this edit the notes no longer build into a PDF — undo the last change', 'después de esta edición los apuntes ya no se generan en PDF: deshaz el último cambio', 'depois desta edição o resumo não gera mais o PDF — desfaça a última alteração'],
    conspectCancel: ['Отмена', 'Cancel', 'Cancelar', 'Cancelar'],
    conspectSaving: ['Сохраняем…', 'Saving…', 'Guardando…', 'Salvando…'],
    conspectSave: ['Сохранить', 'Save', 'Guardar', 'Salvar'],
    conspectEdit: ['Редактировать', 'Edit', 'Editar', 'Editar'],

    // Visual lesson-notes editor
    csStyle: ['Стиль абзаца', 'Paragraph style', 'Estilo de párrafo', 'Estilo de parágrafo'],
    csStyleText: ['Обычный текст', 'Text', 'Texto', 'Texto'],
    csStyleH3: ['Заголовок', 'Heading', 'Título', 'Título'],
    csStyleH4: ['Подзаголовок', 'Subheading', 'Subtítulo', 'Subtítulo'],
    csSmaller: ['Мельче', 'Smaller', 'Más pequeño', 'Menor'],
    csBigger: ['Крупнее', 'Larger', 'Más grande', 'Maior'],
    csBold: ['Жирный (Ctrl+B)', 'Bold (Ctrl+B)', 'Negrita (Ctrl+B)', 'Negrito (Ctrl+B)'],
    csItalic: ['Курсив (Ctrl+I)', 'Italic (Ctrl+I)', 'Cursiva (Ctrl+I)', 'Itálico (Ctrl+I)'],
    csUnderline: ['Подчёркнутый (Ctrl+U)', 'Underline (Ctrl+U)', 'Subrayado (Ctrl+U)', 'Sublinhado (Ctrl+U)'],
    csStrike: ['Зачёркнутый (Ctrl+Shift+X)', 'Strikethrough (Ctrl+Shift+X)', 'Tachado (Ctrl+Shift+X)', 'Tachado (Ctrl+Shift+X)'],
    csBullets: ['Маркированный список', 'Bulleted list', 'Lista con viñetas', 'Lista com marcadores'],
    csNumbers: ['Нумерованный список', 'Numbered list', 'Lista numerada', 'Lista numerada'],
    csOutdent: ['Уменьшить отступ', 'Decrease indent', 'Reducir sangría', 'Diminuir recuo'],
    csIndent: ['Увеличить отступ', 'Increase indent', 'Aumentar sangría', 'Aumentar recuo'],
    csFormula: ['Формула', 'Formula', 'Fórmula', 'Fórmula'],
    csFormulaInsert: ['Вставить формулу', 'Insert a formula', 'Insertar una fórmula', 'Inserir uma fórmula'],
    csClear: ['Очистить форматирование', 'Clear formatting', 'Borrar formato', 'Limpar formatação'],
    csUndo: ['Отменить (Ctrl+Z)', 'Undo (Ctrl+Z)', 'Deshacer (Ctrl+Z)', 'Desfazer (Ctrl+Z)'],
    csRedo: ['Повторить (Ctrl+Shift+Z)', 'Redo (Ctrl+Shift+Z)', 'Rehacer (Ctrl+Shift+Z)', 'Refazer (Ctrl+Shift+Z)'],
    csRawTitle: ['Эта часть сохраняется без изменений', 'This part is kept unchanged', 'Esta parte se conserva sin cambios', 'Esta parte é mantida sem alterações'],
    csFormulaTitle: ['Формула', 'Formula', 'Fórmula', 'Fórmula'],
    csFormulaDisplay: ['Отдельной строкой', 'On its own line', 'En una línea aparte', 'Em linha própria'],
    csFormulaSource: ['Код LaTeX (если знаете)', 'LaTeX code (if you know it)', 'Código LaTeX (si lo conoces)', 'Código LaTeX (se você souber)'],
    csFormulaDone: ['Готово', 'Done', 'Listo', 'Concluir'],
    csFormulaDelete: ['Удалить формулу', 'Delete formula', 'Eliminar fórmula', 'Excluir fórmula'],
    csFormulaCancel: ['Отмена', 'Cancel', 'Cancelar', 'Cancelar'],
    csFormulaHelp: ['Набирайте формулу как обычно: дроби, степени и корни появляются сами, символы — на экранной клавиатуре.', 'Type the formula as usual: fractions, powers and roots appear as you type, symbols are on the on-screen keyboard.', 'Escribe la fórmula como siempre: fracciones, potencias y raíces aparecen al escribir; los símbolos están en el teclado en pantalla.', 'Digite a fórmula normalmente: frações, potências e raízes aparecem enquanto você digita; os símbolos estão no teclado na tela.'],
    csFormulaErr_empty: ['Формула пустая', 'The formula is empty', 'La fórmula está vacía', 'A fórmula está vazia'],
    csFormulaErr_placeholder: ['Заполните пустые места в формуле', 'Fill in the empty slots of the formula', 'Completa los espacios vacíos de la fórmula', 'Preencha os espaços vazios da fórmula'],
    csFormulaErr_delimiter: ['В формуле лишние знаки $ или \\[ \\]', 'The formula has stray $ or \\[ \\] signs', 'La fórmula tiene signos $ o \\[ \\] de más', 'A fórmula tem sinais $ ou \\[ \\] sobrando'],
    csFormulaErr_unsupported: ['В формуле команда, которую нельзя вставить в PDF', 'The formula uses a command that cannot go into the PDF', 'La fórmula usa un comando que no puede ir en el PDF', 'A fórmula usa um comando que não pode ir para o PDF'],
    csFormulaErr_braces: ['В формуле не хватает скобки { } или \\end', 'The formula is missing a { } bracket or an \\end', 'A la fórmula le falta una llave { } o un \\end', 'Falta uma chave { } ou um \\end na fórmula'],
    csFormulaErr_parse: ['Формула не читается — проверьте её', 'The formula cannot be read — check it', 'No se puede leer la fórmula: revísala', 'Não é possível ler a fórmula — confira'],
    csFormulaEdit: ['Изменить формулу: щелчок или F2', 'Edit the formula: click or F2', 'Editar la fórmula: clic o F2', 'Editar a fórmula: clique ou F2'],

    // Student list and student card
    stuListTitle: ['Ученики', 'Students', 'Estudiantes', 'Alunos'],
    stuListEmpty: ['Учеников пока нет — они появятся, когда вы добавите уроки.', 'No students yet — they appear once you add lessons.', 'Aún no hay estudiantes: aparecerán cuando agregues clases.', 'Ainda não há alunos — eles aparecem quando você adicionar aulas.'],
    stuOpenCard: ['Прогресс ученика →', 'Student progress →', 'Progreso del estudiante →', 'Progresso do aluno →'],
    stuState_attention: ['Нужно внимание', 'Needs attention', 'Requiere atención', 'Precisa de atenção'],
    stuState_watch: ['Стоит присмотреться', 'Worth watching', 'Para seguir de cerca', 'Vale acompanhar'],
    stuState_good: ['Всё хорошо', 'Doing well', 'Va bien', 'Indo bem'],
    stuState_new: ['Новый', 'New', 'Nuevo', 'Novo'],
    stuSince: ['с {date}', 'since {date}', 'desde el {date}', 'desde {date}'],
    stuNext: ['следующий урок {date}', 'next lesson {date}', 'próxima clase: {date}', 'próxima aula: {date}'],
    stuTileLessons: ['Уроков', 'Lessons', 'Clases', 'Aulas'],
    stuTilePlan: ['Учебный план', 'Study plan', 'Plan de estudio', 'Plano de estudos'],
    stuPlanOf: ['{done} из {total}', '{done} of {total}', '{done} de {total}', '{done} de {total}'],
    stuPlanNow: ['Сейчас: {topic}', 'Now: {topic}', 'Ahora: {topic}', 'Agora: {topic}'],
    stuPlanEmpty: ['План не составлен', 'No plan yet', 'Aún no hay plan', 'Ainda sem plano'],
    stuTileSolo: ['Решает сам', 'Solves alone', 'Resuelve solo', 'Resolve sozinho'],
    stuSoloNoData: ['Пока мало данных', 'Not enough data yet', 'Aún faltan datos', 'Ainda faltam dados'],
    stuSoloWas: ['{arrow} было {before}%', '{arrow} was {before}%', '{arrow} antes {before}%', '{arrow} antes {before}%'],
    stuSoloRecent: ['за последние уроки', 'over the last lessons', 'en las últimas clases', 'nas últimas aulas'],
    stuTileMistakes: ['Открытые ошибки', 'Open mistakes', 'Errores abiertos', 'Erros em aberto'],
    stuMistakesGone: ['ушло: {n}', 'gone: {n}', 'superados: {n}', 'superados: {n}'],
    stuMistakesOpen: ['ещё не ушли', 'not gone yet', 'aún sin superar', 'ainda não superados'],
    stuAttention: ['На что обратить внимание', 'What to watch', 'A qué prestar atención', 'No que prestar atenção'],
    stuTrend_better: ['Решает самостоятельнее, чем раньше', 'Works more on their own than before', 'Trabaja con más autonomía que antes', 'Está mais independente do que antes'],
    stuTrend_worse: ['Стал реже решать сам', 'Solves alone less often than before', 'Resuelve solo con menos frecuencia que antes', 'Resolve sozinho com menos frequência do que antes'],
    stuReason_high_growth: ['Много ошибок в теме «{skill}»', 'Many mistakes in “{skill}”', 'Muchos errores en “{skill}”', 'Muitos erros em “{skill}”'],
    stuReason_recurring: ['Ошибка повторяется: «{skill}»', 'A recurring mistake: “{skill}”', 'Un error que se repite: “{skill}”', 'Um erro que se repete: “{skill}”'],
    stuReason_hard_lessons: ['Трудных уроков подряд: {count}', 'Hard lessons in a row: {count}', 'Clases difíciles seguidas: {count}', 'Aulas difíceis seguidas: {count}'],
    stuReason_more_growth: ['Точек роста становится больше', 'Growth points are piling up', 'Los puntos a mejorar van en aumento', 'Os pontos a melhorar estão aumentando'],
    stuReason_long_gap: ['Не было уроков {days} дн.', 'No lessons for {days} days', 'Sin clases desde hace {days} días', 'Sem aulas há {days} dias'],
    stuReason_strength: ['Сильная сторона: «{skill}»', 'A strength: “{skill}”', 'Un punto fuerte: “{skill}”', 'Um ponto forte: “{skill}”'],
    stuDynamics: ['Урок за уроком', 'Lesson by lesson', 'Clase a clase', 'Aula a aula'],
    stuTone_good: ['хорошо', 'good', 'bien', 'bem'],
    stuTone_mixed: ['по-разному', 'mixed', 'regular', 'variado'],
    stuTone_hard: ['трудно', 'hard', 'difícil', 'difícil'],
    stuMistakes: ['Частые ошибки', 'Frequent mistakes', 'Errores frecuentes', 'Erros frequentes'],
    stuMastered: ['Ушли:', 'Gone:', 'Superados:', 'Superados:'],
    stuUntitled: ['Урок', 'Lesson', 'Clase', 'Aula'],
    stuMinutes: ['{m} мин', '{m} min', '{m} min', '{m} min'],
    stuHours: ['{h} ч', '{h} h', '{h} h', '{h} h'],
    stuHoursMinutes: ['{h} ч {m} мин', '{h} h {m} min', '{h} h {m} min', '{h} h {m} min'],
    stuOpenConspect: ['Конспект', 'Notes', 'Apuntes', 'Resumo'],
    stuCloseConspect: ['Свернуть', 'Hide', 'Ocultar', 'Ocultar'],
    stuHomework: ['Домашнее задание', 'Homework', 'Tarea', 'Lição de casa'],
    stuShowAll: ['Показать все ({n})', 'Show all ({n})', 'Mostrar todas ({n})', 'Mostrar todas ({n})'],
    stuAllLessons: ['Все уроки ({n})', 'All lessons ({n})', 'Todas las clases ({n})', 'Todas as aulas ({n})'],
    stuLoadErr: ['Не удалось загрузить карточку ученика.', 'Could not load the student card.', 'No se pudo cargar la ficha del estudiante.', 'Não foi possível carregar a ficha do aluno.'],
    stuEmptyTitle: ['Уроков с этим учеником пока нет', 'No lessons with this student yet', 'Aún no hay clases con este estudiante', 'Ainda não há aulas com este aluno'],
    stuEmptyBody: ['Проведите первый урок — и здесь появятся прогресс, частые ошибки и все конспекты.', 'Hold the first lesson, and progress, frequent mistakes and all notes appear here.', 'Da la primera clase y aquí aparecerán el progreso, los errores frecuentes y todos los apuntes.', 'Dê a primeira aula e aqui aparecem o progresso, os erros frequentes e todos os resumos.'],
    stuListLoadFailed: ['Не удалось обновить список учеников — показан последний загруженный.', 'Could not refresh the student list; the last one loaded is shown.', 'No se pudo actualizar la lista de estudiantes; se muestra la última cargada.', 'Não foi possível atualizar a lista de alunos; a última carregada é mostrada.'],

    // Study plan
    spTitle: ['Учебный план', 'Study plan', 'Plan de estudio', 'Plano de estudos'],
    spDoneOn: ['пройдено {date}', 'done on {date}', 'completado el {date}', 'concluído em {date}'],
    spExpand: ['Показать весь план', 'Show the whole plan', 'Ver todo el plan', 'Ver o plano inteiro'],
    spCollapse: ['Свернуть', 'Collapse', 'Contraer', 'Recolher'],
    spAsk: ['Расскажите об ученике — Kavro предложит план тем.', 'Tell us about the student, and Kavro will suggest a plan of topics.', 'Cuéntanos sobre el estudiante y Kavro te propondrá un plan de temas.', 'Conte sobre o aluno e o Kavro vai sugerir um plano de tópicos.'],
    spAskPh: ['Например: 9 класс, готовимся к экзамену, плавает в квадратных уравнениях и текстовых задачах', 'For example: grade 9, preparing for an exam, unsure with quadratic equations and word problems', 'Por ejemplo: 9.º grado, se prepara para un examen, duda con ecuaciones cuadráticas y problemas verbales', 'Por exemplo: 9º ano, se preparando para uma prova, inseguro com equações do 2º grau e problemas'],
    spAskHint: ['Цель, уровень, что уже проходили и что даётся трудно.', 'The goal, the level, what you have covered and what is hard.', 'El objetivo, el nivel, lo que ya vieron y lo que le cuesta.', 'O objetivo, o nível, o que já foi visto e o que é difícil.'],
    spAskShort: ['Опишите ученика подробнее: не меньше {n} символов.', 'Describe the student in more detail: at least {n} characters.', 'Describe al estudiante con más detalle: al menos {n} caracteres.', 'Descreva o aluno com mais detalhes: pelo menos {n} caracteres.'],
    spDraftGo: ['Предложить план', 'Suggest a plan', 'Proponer un plan', 'Sugerir um plano'],
    spDrafting: ['Составляем план…', 'Drafting the plan…', 'Preparando el plan…', 'Montando o plano…'],
    spProposalTitle: ['Предлагаемые темы', 'Suggested topics', 'Temas propuestos', 'Tópicos sugeridos'],
    spProposalAdd: ['Добавить отмеченные', 'Add the ticked ones', 'Agregar los marcados', 'Adicionar os marcados'],
    spProposalAdding: ['Добавляем темы…', 'Adding topics…', 'Agregando temas…', 'Adicionando tópicos…'],
    spProposalRedo: ['Предложить заново', 'Suggest again', 'Proponer de nuevo', 'Sugerir de novo'],
    spDraftFailed: ['Не удалось составить план. Попробуйте ещё раз.', 'Could not draft the plan. Try again.', 'No se pudo preparar el plan. Inténtalo de nuevo.', 'Não foi possível montar o plano. Tente de novo.'],
    spDraftNoTopics: ['По описанию не получилось подобрать темы. Расскажите подробнее.', 'No topics could be found from the description. Tell us more.', 'No se encontraron temas con esa descripción. Cuéntanos más.', 'Não foi possível achar tópicos pela descrição. Conte mais.'],
    spDraftTimeout: ['План составляется слишком долго. Попробуйте позже.', 'Drafting the plan takes too long. Try again later.', 'Preparar el plan está tardando demasiado. Inténtalo más tarde.', 'Montar o plano está demorando demais. Tente mais tarde.'],
    spErrNotEmpty: ['В плане уже есть темы.', 'The plan already has topics.', 'El plan ya tiene temas.', 'O plano já tem tópicos.'],
    spErrDraftLimit: ['Лимит черновиков плана на сегодня исчерпан. Попробуйте завтра.', 'You have used today’s plan drafts. Try again tomorrow.', 'Ya usaste los borradores de plan de hoy. Inténtalo mañana.', 'Você já usou os rascunhos de plano de hoje. Tente amanhã.'],
    spErrDraftOff: ['Составление плана сейчас недоступно.', 'Plan drafting is not available right now.', 'La preparación de planes no está disponible ahora.', 'A montagem de planos não está disponível agora.'],
    spEmpty: ['В плане пока нет тем. Добавьте первую ниже.', 'The plan has no topics yet. Add the first one below.', 'El plan aún no tiene temas. Agrega el primero abajo.', 'O plano ainda não tem tópicos. Adicione o primeiro abaixo.'],
    spAddPh: ['Новая тема', 'New topic', 'Nuevo tema', 'Novo tópico'],
    spAdd: ['Добавить', 'Add', 'Agregar', 'Adicionar'],
    spStatusLabel: ['Статус темы «{title}»', 'Status of “{title}”', 'Estado de “{title}”', 'Status de “{title}”'],
    spStatusPlanned: ['Запланировано', 'Planned', 'Planificado', 'Planejado'],
    spStatusInProgress: ['В работе', 'In progress', 'En curso', 'Em andamento'],
    spStatusDone: ['Пройдено', 'Done', 'Completado', 'Concluído'],
    spMoveUp: ['Поднять «{title}»', 'Move “{title}” up', 'Subir “{title}”', 'Mover “{title}” para cima'],
    spMoveDown: ['Опустить «{title}»', 'Move “{title}” down', 'Bajar “{title}”', 'Mover “{title}” para baixo'],
    spErrFull: ['В плане уже максимум тем.', 'The plan already holds the most topics it can.', 'El plan ya tiene el máximo de temas.', 'O plano já tem o máximo de tópicos.'],
    spErrNotFound: ['Тема не найдена — обновите план.', 'Topic not found — refresh the plan.', 'No se encontró el tema: actualiza el plan.', 'Tópico não encontrado — atualize o plano.'],
    spErrGeneric: ['Не удалось изменить план. Попробуйте ещё раз.', 'Could not change the plan. Try again.', 'No se pudo cambiar el plan. Inténtalo de nuevo.', 'Não foi possível alterar o plano. Tente de novo.'],

    // Generations
    genTopicsPlan: ['Из учебного плана', 'From the study plan', 'Del plan de estudio', 'Do plano de estudos'],
    genTopicsErrors: ['Прошлые ошибки', 'Past mistakes', 'Errores anteriores', 'Erros anteriores'],
    genTopicsLesson: ['Темы этого урока', 'Topics of this lesson', 'Temas de esta clase', 'Tópicos desta aula'],
    genSectionTitle: ['Генерация материалов', 'Generate materials', 'Generar materiales', 'Gerar materiais'],
    genBefore: ['До урока', 'Before the lesson', 'Antes de la clase', 'Antes da aula'],
    genAfter: ['После урока', 'After the lesson', 'Después de la clase', 'Depois da aula'],
    genPlan: ['План урока', 'Lesson plan', 'Plan de clase', 'Plano de aula'],
    genPlanBlurb: ['Kavro учтёт прошлые уроки, ошибки и учебный план.', 'Kavro takes past lessons, mistakes and the study plan into account.', 'Kavro tiene en cuenta las clases anteriores, los errores y el plan de estudio.', 'O Kavro leva em conta as aulas anteriores, os erros e o plano de estudos.'],
    genHomework: ['Домашнее задание', 'Homework', 'Tarea', 'Lição de casa'],
    genCheck: ['Проверка работы', 'Check the work', 'Revisar el trabajo', 'Corrigir o trabalho'],
    genHint_plan: ['Отметьте темы и при желании опишите, что важно на этом уроке.', 'Tick the topics and, if you like, describe what matters in this lesson.', 'Marca los temas y, si quieres, describe qué es importante en esta clase.', 'Marque os tópicos e, se quiser, descreva o que é importante nesta aula.'],
    genHint_homework: ['Kavro составит задания с условиями и решениями по темам урока.', 'Kavro writes tasks with conditions and solutions on the lesson’s topics.', 'Kavro prepara ejercicios con enunciados y soluciones sobre los temas de la clase.', 'O Kavro cria exercícios com enunciados e soluções sobre os tópicos da aula.'],
    genHint_check: ['Прикрепите фото или файлы с работой ученика — Kavro проверит её и разберёт ошибки.', 'Attach photos or files of the student’s work — Kavro checks it and explains the mistakes.', 'Adjunta fotos o archivos del trabajo del estudiante: Kavro lo revisa y explica los errores.', 'Anexe fotos ou arquivos do trabalho do aluno — o Kavro corrige e explica os erros.'],
    genTextPh: ['Например: начать с повторения, больше задач на практику', 'For example: start with a review, more practice problems', 'Por ejemplo: empezar con un repaso, más ejercicios prácticos', 'Por exemplo: começar com revisão, mais exercícios práticos'],
    genTextPh_homework: ['Например: 5 задач средней сложности, одна со звёздочкой', 'For example: 5 medium problems and one harder one', 'Por ejemplo: 5 ejercicios de dificultad media y uno más difícil', 'Por exemplo: 5 exercícios de dificuldade média e um mais difícil'],
    genAttachNote_plan: ['Можно приложить материалы: учебник, прошлые задания, голосовую заметку.', 'You can attach materials: a textbook, past tasks, a voice note.', 'Puedes adjuntar materiales: un libro, ejercicios anteriores, una nota de voz.', 'Você pode anexar materiais: um livro, exercícios anteriores, uma nota de voz.'],
    genAttachNote_homework: ['Можно приложить образцы заданий — Kavro сделает похожие.', 'You can attach sample tasks — Kavro makes similar ones.', 'Puedes adjuntar ejercicios de muestra y Kavro hará otros parecidos.', 'Você pode anexar exercícios de exemplo — o Kavro faz outros parecidos.'],
    genAttach: ['Выбрать файлы', 'Choose files', 'Elegir archivos', 'Escolher arquivos'],
    genVoice: ['Голосовая заметка', 'Voice note', 'Nota de voz', 'Nota de voz'],
    genVoiceStop: ['Остановить запись', 'Stop recording', 'Detener grabación', 'Parar gravação'],
    genVoiceRec: ['Идёт запись голосовой заметки…', 'Recording a voice note…', 'Grabando una nota de voz…', 'Gravando uma nota de voz…'],
    genVoiceName: ['Голосовая заметка {n}', 'Voice note {n}', 'Nota de voz {n}', 'Nota de voz {n}'],
    genVoiceBusy: ['Во время урока голосовые заметки выключены. Прикрепите аудиофайл.', 'Voice notes are off during a lesson. Attach an audio file instead.', 'Las notas de voz están desactivadas durante una clase. Adjunta un archivo de audio.', 'As notas de voz ficam desligadas durante a aula. Anexe um arquivo de áudio.'],
    genVoiceDenied: ['Нет доступа к микрофону для голосовой заметки.', 'No access to the microphone for a voice note.', 'No hay acceso al micrófono para la nota de voz.', 'Sem acesso ao microfone para a nota de voz.'],
    genVoiceFinish: ['Сначала остановите запись голосовой заметки.', 'Stop the voice note first.', 'Primero detén la nota de voz.', 'Pare a nota de voz primeiro.'],
    genRemoveFile: ['Убрать файл', 'Remove file', 'Quitar archivo', 'Remover arquivo'],
    genFilesCount: ['{n} из {max} файлов', '{n} of {max} files', '{n} de {max} archivos', '{n} de {max} arquivos'],
    genConspectUsed: ['С учётом конспекта «{title}» от {date}', 'Based on the notes “{title}” of {date}', 'Con base en los apuntes “{title}” del {date}', 'Com base no resumo “{title}” de {date}'],
    genConspectNone: ['Прошлых конспектов нет — материал будет по вашему описанию.', 'No earlier notes — the material follows your description.', 'No hay apuntes anteriores: el material seguirá tu descripción.', 'Não há resumos anteriores — o material segue a sua descrição.'],
    genRefineContext: ['Kavro учтёт прежний материал, его результат и ваши правки.', 'Kavro takes the earlier material, its result and your changes into account.', 'Kavro tendrá en cuenta el material anterior, su resultado y tus cambios.', 'O Kavro leva em conta o material anterior, o resultado e as suas alterações.'],
    genRun: ['Создать', 'Generate', 'Generar', 'Gerar'],
    genRunRefine: ['Доработать', 'Refine', 'Mejorar', 'Refinar'],
    genCancel: ['Отмена', 'Cancel', 'Cancelar', 'Cancelar'],
    genSending: ['Отправляем…', 'Sending…', 'Enviando…', 'Enviando…'],
    genRefine: ['Доработать', 'Refine', 'Mejorar', 'Refinar'],
    genRefineTitle: ['Доработать: {kind}', 'Refine: {kind}', 'Mejorar: {kind}', 'Refinar: {kind}'],
    genRefineHint: ['Опишите, что изменить, — Kavro пересоберёт материал.', 'Describe what to change, and Kavro rebuilds the material.', 'Describe qué cambiar y Kavro rehará el material.', 'Descreva o que mudar e o Kavro refaz o material.'],
    genRefinePh: ['Например: задачи попроще, добавить ответы', 'For example: easier problems, add the answers', 'Por ejemplo: ejercicios más fáciles, agregar las respuestas', 'Por exemplo: exercícios mais fáceis, incluir as respostas'],
    genRefined: ['доработано', 'refined', 'mejorado', 'refinado'],
    genFromBot: ['из бота', 'from the bot', 'desde el bot', 'pelo bot'],
    genResultsTitle: ['Готовые материалы', 'Ready materials', 'Materiales listos', 'Materiais prontos'],
    genNoResults: ['Материалов пока нет.', 'No materials yet.', 'Aún no hay materiales.', 'Ainda não há materiais.'],
    genFile_plan: ['План', 'Plan', 'Plan', 'Plano'],
    genFile_conditions: ['Условия', 'Tasks', 'Enunciados', 'Enunciados'],
    genFile_solutions: ['Решения', 'Solutions', 'Soluciones', 'Soluções'],
    genFile_check: ['Разбор', 'Review', 'Corrección', 'Correção'],
    genStatusQueued: ['в очереди', 'queued', 'en cola', 'na fila'],
    genStatusRunning: ['готовится…', 'in progress…', 'en preparación…', 'em preparação…'],
    genStatusDone: ['готово', 'done', 'listo', 'pronto'],
    genStatusFailed: ['не получилось', 'failed', 'falló', 'falhou'],
    genErrEmpty: ['Отметьте тему, напишите задание или прикрепите файл.', 'Tick a topic, write a request or attach a file.', 'Marca un tema, escribe una indicación o adjunta un archivo.', 'Marque um tópico, escreva um pedido ou anexe um arquivo.'],
    genErrNeedFiles: ['Прикрепите работу ученика для проверки.', 'Attach the student’s work to check.', 'Adjunta el trabajo del estudiante para revisarlo.', 'Anexe o trabalho do aluno para corrigir.'],
    genErrLimit: ['Не больше 10 файлов на генерацию. Уже добавленные сохранены.', 'At most 10 files per generation. The ones already added are kept.', 'Máximo 10 archivos por generación. Los que ya agregaste se conservan.', 'No máximo 10 arquivos por geração. Os já adicionados foram mantidos.'],
    genErrTooLarge: ['Файл больше 20 МБ', 'File larger than 20 MB', 'Archivo de más de 20 MB', 'Arquivo maior que 20 MB'],
    genErrUnsupported: ['Такой тип файла не поддерживается', 'This file type is not supported', 'Este tipo de archivo no es compatible', 'Este tipo de arquivo não é compatível'],
    genErrVoice: ['Не удалось разобрать голосовую заметку. Запишите ещё раз или напишите текстом.', 'Could not make out the voice note. Record it again or type it.', 'No se entendió la nota de voz. Grábala de nuevo o escríbela.', 'Não foi possível entender a nota de voz. Grave de novo ou escreva.'],
    genErrLatex: ['Не удалось собрать PDF. Попробуйте ещё раз.', 'Could not build the PDF. Try again.', 'No se pudo generar el PDF. Inténtalo de nuevo.', 'Não foi possível gerar o PDF. Tente de novo.'],
    genErrModel: ['Не удалось подготовить материал. Попробуйте ещё раз.', 'Could not prepare the material. Try again.', 'No se pudo preparar el material. Inténtalo de nuevo.', 'Não foi possível preparar o material. Tente de novo.'],
    genErrDisabled: ['Генерация материалов сейчас недоступна.', 'Generating materials is not available right now.', 'La generación de materiales no está disponible ahora.', 'A geração de materiais não está disponível agora.'],
    genErrGeneric: ['Что-то пошло не так. Попробуйте ещё раз.', 'Something went wrong. Try again.', 'Algo salió mal. Inténtalo de nuevo.', 'Algo deu errado. Tente de novo.'],
    genBotsTitle: ['Боты в мессенджерах', 'Messenger bots', 'Bots de mensajería', 'Bots de mensagens'],
    genBotsAsk: ['Подключите бота, чтобы заказывать материалы прямо из мессенджера.', 'Link a bot to order materials right from your messenger.', 'Vincula un bot para pedir materiales desde tu app de mensajería.', 'Vincule um bot para pedir materiais direto do seu app de mensagens.'],
    genBotsAllLinked: ['Все боты подключены.', 'All bots are linked.', 'Todos los bots están vinculados.', 'Todos os bots estão vinculados.'],
    genBotsGetCode: ['Получить код', 'Get a code', 'Obtener un código', 'Obter um código'],
    genBotsUnavailable: ['Боты сейчас недоступны.', 'Bots are not available right now.', 'Los bots no están disponibles ahora.', 'Os bots não estão disponíveis agora.'],
    genBotsCodeHow: ['Отправьте каждому боту: /link {code}. Код действует один раз, 15 минут.', 'Send this to each bot: /link {code}. The code works once, for 15 minutes.', 'Envía esto a cada bot: /link {code}. El código sirve una vez, durante 15 minutos.', 'Envie isto para cada bot: /link {code}. O código vale uma vez, por 15 minutos.'],
    genBotTelegram: ['Telegram', 'Telegram', 'Telegram', 'Telegram'],
    genBotVk: ['ВКонтакте', 'VK', 'VK', 'VK'],
    genBotMax: ['MAX', 'MAX', 'MAX', 'MAX'],
    genBotLinked: ['подключён', 'linked', 'vinculado', 'vinculado'],
    genBotNotLinked: ['не подключён', 'not linked', 'sin vincular', 'não vinculado'],
    genBotUnlink: ['Отключить', 'Unlink', 'Desvincular', 'Desvincular'],

    // Interrupted lessons
    intrTitle: ['Урок прервался', 'A lesson was interrupted', 'Se interrumpió una clase', 'Uma aula foi interrompida'],
    intrBody: ['Запись урока «{lesson}» ({when}) оборвалась: на сервер дошло {min} мин.', 'The recording of “{lesson}” ({when}) was cut off: {min} min reached the server.', 'La grabación de “{lesson}” ({when}) se cortó: llegaron {min} min al servidor.', 'A gravação de “{lesson}” ({when}) foi interrompida: {min} min chegaram ao servidor.'],
    intrHint: ['Можно составить конспект по тому, что записалось, или отменить урок — тогда запись удалится.', 'You can make notes from what was recorded, or cancel the lesson and delete the recording.', 'Puedes hacer los apuntes con lo que se grabó o cancelar la clase y borrar la grabación.', 'Você pode gerar o resumo com o que foi gravado ou cancelar a aula e apagar a gravação.'],
    intrHintShort: ['Записалось меньше 5 минут — конспекта не получится. Урок можно отменить.', 'Less than 5 minutes were recorded, too little for notes. You can cancel the lesson.', 'Se grabaron menos de 5 minutos, muy poco para apuntes. Puedes cancelar la clase.', 'Foram gravados menos de 5 minutos, pouco para um resumo. Você pode cancelar a aula.'],
    intrFinish: ['Сделать конспект', 'Make notes', 'Hacer apuntes', 'Gerar resumo'],
    intrCancel: ['Отменить урок', 'Cancel the lesson', 'Cancelar la clase', 'Cancelar a aula'],
    intrLater: ['Решить позже', 'Decide later', 'Decidir después', 'Decidir depois'],
    intrWaiting: ['Запись ещё догружается, ждём…', 'The recording is still uploading, waiting…', 'La grabación todavía se está subiendo, esperando…', 'A gravação ainda está sendo enviada, aguardando…'],
    intrStillUploading: ['Запись ещё не догрузилась. Попробуйте через пару минут.', 'The recording has not finished uploading. Try again in a couple of minutes.', 'La grabación aún no terminó de subirse. Inténtalo en un par de minutos.', 'A gravação ainda não terminou de ser enviada. Tente daqui a alguns minutos.'],
    intrFinished: ['Урок завершён — конспект готовится.', 'Lesson finished — the notes are being prepared.', 'Clase terminada: los apuntes se están preparando.', 'Aula encerrada — o resumo está sendo preparado.'],
    intrCancelled: ['Урок отменён, запись удалена.', 'Lesson cancelled, recording deleted.', 'Clase cancelada y grabación eliminada.', 'Aula cancelada e gravação apagada.'],
    intrCount: ['Ещё прерванных уроков: {n}', 'More interrupted lessons: {n}', 'Otras clases interrumpidas: {n}', 'Outras aulas interrompidas: {n}'],
    intrErrForbidden: ['Сервер не разрешает этому аккаунту менять этот урок. Если он записан под другим аккаунтом, войдите в него.', 'The server does not let this account change this lesson. If it was recorded under another account, sign in with that one.', 'El servidor no permite que esta cuenta cambie esta clase. Si se grabó con otra cuenta, inicia sesión con ella.', 'O servidor não permite que esta conta altere esta aula. Se ela foi gravada em outra conta, entre com essa conta.'],

    // Beta survey
    betaSurveyTitle1: ['Как прошёл первый урок с Kavro?', 'How did your first lesson with Kavro go?', '¿Cómo te fue en tu primera clase con Kavro?', 'Como foi sua primeira aula com o Kavro?'],
    betaSurveyTitle2: ['Неделя с Kavro', 'A week with Kavro', 'Una semana con Kavro', 'Uma semana com o Kavro'],
    betaSurveyTitle3: ['Две недели с Kavro', 'Two weeks with Kavro', 'Dos semanas con Kavro', 'Duas semanas com o Kavro'],
    betaSurveyTitle4: ['Три недели с Kavro', 'Three weeks with Kavro', 'Tres semanas con Kavro', 'Três semanas com o Kavro'],
    betaSurveyBody1: ['Расскажите, что получилось и что мешало: пять минут вашего времени сделают Kavro лучше.', 'Tell us what worked and what got in the way: five minutes of your time make Kavro better.', 'Cuéntanos qué funcionó y qué te estorbó: cinco minutos de tu tiempo mejoran Kavro.', 'Conte o que funcionou e o que atrapalhou: cinco minutos do seu tempo deixam o Kavro melhor.'],
    betaSurveyBody2: ['Вы пользуетесь Kavro неделю. Что уже стало привычным, а чего не хватает?', 'You have used Kavro for a week. What has become a habit, and what is missing?', 'Llevas una semana usando Kavro. ¿Qué ya es parte de tu rutina y qué falta?', 'Você usa o Kavro há uma semana. O que já virou hábito e o que está faltando?'],
    betaSurveyBody3: ['Две недели позади. Помогают ли конспекты и разборы готовиться к урокам?', 'Two weeks in. Do the notes and reviews help you prepare for lessons?', 'Ya pasaron dos semanas. ¿Los apuntes y análisis te ayudan a preparar tus clases?', 'Duas semanas se passaram. Os resumos e análises ajudam você a preparar as aulas?'],
    betaSurveyBody4: ['Последний опрос: оцените Kavro целиком и скажите, будете ли пользоваться им дальше.', 'The last survey: rate Kavro as a whole and tell us whether you will keep using it.', 'La última encuesta: califica Kavro en general y dinos si lo seguirás usando.', 'A última pesquisa: avalie o Kavro como um todo e diga se vai continuar usando.'],
    betaSurveyWhy: ['Опрос засчитывается в условия бета-теста.', 'This survey counts towards the beta test conditions.', 'Esta encuesta cuenta para las condiciones de la prueba beta.', 'Esta pesquisa conta para as condições do teste beta.'],
    betaSurveyWhyLast: ['Этот опрос необязательный, но очень нам поможет.', 'This survey is optional, but it helps us a lot.', 'Esta encuesta es opcional, pero nos ayuda mucho.', 'Esta pesquisa é opcional, mas ajuda muito.'],
    betaProgress: ['Записано {hours} из {hoursNeeded} ч · опросов {surveys} из {surveysNeeded}', 'Recorded {hours} of {hoursNeeded} h · surveys {surveys} of {surveysNeeded}', 'Grabadas {hours} de {hoursNeeded} h · encuestas {surveys} de {surveysNeeded}', 'Gravadas {hours} de {hoursNeeded} h · pesquisas {surveys} de {surveysNeeded}'],
    betaSurveyGo: ['Пройти опрос', 'Take the survey', 'Responder la encuesta', 'Responder à pesquisa'],
    betaSurveyLater: ['Позже', 'Later', 'Más tarde', 'Mais tarde'],

    // Support form
    supTitle: ['Поддержка', 'Support', 'Soporte', 'Suporte'],
    supSubtitle: ['Расскажите о проблеме или идее — мы ответим на e-mail.', 'Tell us about a problem or an idea — we reply by email.', 'Cuéntanos un problema o una idea: te responderemos por correo.', 'Conte um problema ou uma ideia — respondemos por e-mail.'],
    supClose: ['Закрыть', 'Close', 'Cerrar', 'Fechar'],
    supTopic: ['Тема', 'Topic', 'Tema', 'Assunto'],
    supTopic_interface: ['Интерфейс', 'The app', 'La aplicación', 'O aplicativo'],
    supTopic_report: ['Конспект или отчёт', 'Notes or report', 'Apuntes o informe', 'Resumo ou relatório'],
    supTopic_recording: ['Запись урока', 'Lesson recording', 'Grabación de clases', 'Gravação da aula'],
    supTopic_feature: ['Идея или пожелание', 'Idea or request', 'Idea o sugerencia', 'Ideia ou sugestão'],
    supTopic_other: ['Другое', 'Other', 'Otro', 'Outro'],
    supMessage: ['Сообщение', 'Message', 'Mensaje', 'Mensagem'],
    supMessagePh: ['Что случилось или что хотелось бы улучшить?', 'What happened, or what would you like to improve?', '¿Qué pasó o qué te gustaría mejorar?', 'O que aconteceu ou o que você gostaria de melhorar?'],
    supEmail: ['E-mail для ответа', 'Email for our reply', 'Correo para la respuesta', 'E-mail para resposta'],
    supDiag: ['К сообщению приложим версию Kavro, систему, выбранные устройства и последние предупреждения записи. Без звука, снимков и паролей.', 'We attach the Kavro version, your system, the chosen devices and the latest recording warnings. No audio, screenshots or passwords.', 'Adjuntamos la versión de Kavro, tu sistema, los dispositivos elegidos y los últimos avisos de grabación. Sin audio, capturas ni contraseñas.', 'Anexamos a versão do Kavro, o sistema, os dispositivos escolhidos e os últimos avisos de gravação. Sem áudio, capturas de tela ou senhas.'],
    supSend: ['Отправить', 'Send', 'Enviar', 'Enviar'],
    supSending: ['Отправляем…', 'Sending…', 'Enviando…', 'Enviando…'],
    supSent: ['Спасибо! Сообщение отправлено.', 'Thank you! Your message has been sent.', '¡Gracias! Tu mensaje se envió.', 'Obrigado! Sua mensagem foi enviada.'],
    supFailed: ['Не удалось отправить сообщение. Попробуйте позже или напишите на support@kavro.app', 'Could not send the message. Try again later or write to support@kavro.app', 'No se pudo enviar el mensaje. Inténtalo más tarde o escribe a support@kavro.app', 'Não foi possível enviar a mensagem. Tente mais tarde ou escreva para support@kavro.app'],
    supNeedSignIn: ['Чтобы отправить сообщение, войдите в аккаунт. Или напишите на support@kavro.app', 'Sign in to send a message. Or write to support@kavro.app', 'Inicia sesión para enviar un mensaje. O escribe a support@kavro.app', 'Entre na sua conta para enviar a mensagem. Ou escreva para support@kavro.app'],
    supErrTopic: ['Выберите тему.', 'Choose a topic.', 'Elige un tema.', 'Escolha um assunto.'],
    supErrMessage: ['Напишите сообщение — хотя бы пару слов.', 'Write a message — at least a few words.', 'Escribe un mensaje, aunque sean unas palabras.', 'Escreva uma mensagem — pelo menos algumas palavras.'],
    supErrEmail: ['Проверьте e-mail для ответа.', 'Check the reply email.', 'Revisa el correo para la respuesta.', 'Confira o e-mail para resposta.'],

  };

  const LANGUAGES = Object.freeze([
    Object.freeze({ code: 'en', short: 'EN', label: 'English', dateLocale: 'en-GB' }),
    Object.freeze({ code: 'es', short: 'ES', label: 'Español', dateLocale: 'es-419' }),
    Object.freeze({ code: 'pt-BR', short: 'PT', label: 'Português', dateLocale: 'pt-BR' }),
    Object.freeze({ code: 'ru', short: 'RU', label: 'Русский', dateLocale: 'ru-RU' }),
  ]);

  const hasOwn = (object, name) => Object.prototype.hasOwnProperty.call(object, name);

  function buildDict() {
    const dict = {};
    COLUMNS.forEach((code, column) => {
      const table = {};
      for (const key of Object.keys(ROWS)) table[key] = ROWS[key][column];
      dict[code] = Object.freeze(table);
    });
    return Object.freeze(dict);
  }

  const DICT = buildDict();

  const PRIMARY_BY_SUBTAG = { en: 'en', es: 'es', pt: 'pt-BR', ru: 'ru' };

  // Any value to one of the four codes; whatever is not a tag of one of them is Russian.
  function normalizeLang(lang) {
    if (typeof lang !== 'string') return 'ru';
    const trimmed = lang.trim();
    if (trimmed === '') return 'ru';
    const primary = trimmed.split(/[-_.@]/)[0].toLowerCase();
    return hasOwn(PRIMARY_BY_SUBTAG, primary) ? PRIMARY_BY_SUBTAG[primary] : 'ru';
  }

  function languageRow(lang) {
    const code = normalizeLang(lang);
    return LANGUAGES.find((row) => row.code === code);
  }

  function shortCode(lang) {
    return languageRow(lang).short;
  }

  function dateLocale(lang) {
    return languageRow(lang).dateLocale;
  }

  // Values may be anything; one whose conversion throws leaves its placeholder as it is.
  function valueText(value) {
    try {
      return { ok: true, text: String(value) };
    } catch (error) {
      return { ok: false, text: '' };
    }
  }

  // A value from the server as the text a page shows: a text that holds more than white space,
  // trimmed. Anything else (a record, a list, a number, a flag, null, a blank text) is no text and
  // gives "", so that the page leaves it out or shows its own word for it and never
  // "[object Object]". Fields that are numbers are read as numbers by their callers, not here.
  // Every page loads this table before its other scripts, so every view reaches this one rule.
  function textOf(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  // The text of `key` in `lang`, placeholders filled from `vars`. Never fails.
  // A key that no table holds comes back unchanged: callers compare the result
  // with the key to learn whether a code has a message of its own.
  function t(lang, key, vars) {
    const table = DICT[normalizeLang(lang)];
    const name = typeof key === 'string' ? key : valueText(key).text;
    let text;
    if (hasOwn(table, name) && table[name] !== undefined) {
      text = table[name];
    } else if (hasOwn(DICT.ru, name) && typeof DICT.ru[name] === 'string' && DICT.ru[name] !== '') {
      text = DICT.ru[name];
    } else {
      text = name;
    }
    text = String(text);
    if (vars === null || typeof vars !== 'object') return text;
    // One pass over the text: a filled-in value is never read again, so a value
    // holding "{name}" or "$&" appears exactly as given.
    return text.replace(/\{([^{}]*)\}/g, (placeholder, name) => {
      if (!hasOwn(vars, name)) return placeholder;
      const value = valueText(vars[name]);
      return value.ok ? value.text : placeholder;
    });
  }

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

  function escapeHtml(text) {
    return text.replace(/[&<>"]/g, (ch) => HTML_ESCAPES[ch]);
  }

  // Inline form: code spans in backticks, then bold spans in double asterisks.
  // Bold is found with code spans masked out, so asterisks inside a code span
  // are text and a bold span either holds a whole code span or none of it:
  // the tags always nest.
  function renderInline(source) {
    const text = escapeHtml(source);
    const codeSpans = [];
    const masked = text.replace(/`([^`]+)`/g, (span, body, offset) => {
      codeSpans.push({ start: offset, end: offset + span.length });
      return 'x'.repeat(span.length);
    });
    const boldSpans = [];
    masked.replace(/\*\*([^*]+)\*\*/g, (span, body, offset) => {
      boldSpans.push({ start: offset, end: offset + span.length });
      return span;
    });
    let out = '';
    let code = 0;
    let bold = 0;
    for (let i = 0; i < text.length;) {
      if (code < codeSpans.length && codeSpans[code].start === i) {
        const span = codeSpans[code++];
        out += '<code>' + text.slice(span.start + 1, span.end - 1) + '</code>';
        i = span.end;
      } else if (bold < boldSpans.length && boldSpans[bold].start === i) {
        out += '<strong>';
        i += 2;
      } else if (bold < boldSpans.length && boldSpans[bold].end - 2 === i) {
        out += '</strong>';
        i += 2;
        bold += 1;
      } else {
        out += text[i];
        i += 1;
      }
    }
    return out;
  }

  // Mark-up for a short text in a small Markdown dialect: paragraphs, "-" or
  // "*" list items, fenced code blocks, `code` and **bold**. Every character
  // of the text itself is escaped, so the result is safe as inner HTML.
  function renderMarkdown(text) {
    if (text === undefined || text === null || text === '') return '';
    const out = [];
    let inCode = false;
    let inList = false;
    let paragraph = [];

    const endParagraph = () => {
      if (paragraph.length > 0) out.push('<p>' + renderInline(paragraph.join(' ')) + '</p>');
      paragraph = [];
    };
    const closeList = () => {
      if (inList) out.push('</ul>');
      inList = false;
    };

    for (const line of String(text).split('\n')) {
      if (line.trim().startsWith('```')) {
        if (inCode) {
          out.push('</code></pre>');
          inCode = false;
        } else {
          endParagraph();
          closeList();
          out.push('<pre><code>');
          inCode = true;
        }
        continue;
      }
      if (inCode) {
        out.push(escapeHtml(line) + '\n');
        continue;
      }
      const item = /^\s*[-*]\s+([\s\S]*)$/.exec(line);
      if (item) {
        endParagraph();
        if (!inList) out.push('<ul>');
        inList = true;
        out.push('<li>' + renderInline(item[1].trim()) + '</li>');
      } else if (line.trim() === '') {
        endParagraph();
        closeList();
      } else {
        // A paragraph never goes inside a list: text right after the items
        // closes the list before it starts.
        closeList();
        paragraph.push(line.trim());
      }
    }
    endParagraph();
    closeList();
    if (inCode) out.push('</code></pre>');
    return out.join('');
  }

  const api = Object.freeze({
    DICT,
    LANGUAGES,
    normalizeLang,
    shortCode,
    dateLocale,
    t,
    textOf,
    renderMarkdown,
  });

  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = api;
  } else {
    root.KAVRO_I18N = api;
  }
})(typeof window !== 'undefined' ? window : globalThis);
