# Corvane update helper. The program writes this script into the update's cache folder and runs
#   powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden
#     -File apply-update.ps1 -PlanPath <plan.json>
# detached, then quits once the ready file exists. The script waits for the program to exit,
# checks the installer again, runs it silently, records the outcome in the result file and starts
# the program again. It meets the program only through the plan, the ready file, the result file
# and the program's process id.
#
# Any failure stops it: once the plan has been read, the failure's message goes into the result
# file and, when the program had already exited, the old program is started again so that it can
# show the failure. The script never ends another process. Exit code 0 after an installation,
# 1 after a failure.
param(
  [Parameter(Mandatory = $true)]
  [string]$PlanPath
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

$plan = $null
$programExited = $false
$utf8 = New-Object System.Text.UTF8Encoding -ArgumentList $false

# The result, as Windows PowerShell's JSON conversion lays it out, written to a temporary file
# beside it and renamed over it, so that a reader never sees half a file.
function Write-UpdateResult([bool]$Success, [string]$Message) {
  $result = [ordered]@{
    success = $Success
    message = $Message
    version = [string]$plan.version
    logFile = [string]$plan.logFile
    time    = [DateTime]::UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'", [Globalization.CultureInfo]::InvariantCulture)
  }
  $temporary = $plan.resultFile + '.' + $PID + '.tmp'
  try {
    [IO.File]::WriteAllText($temporary, ($result | ConvertTo-Json), $utf8)
    # Replace swaps the files in one step; a null backup name (not an empty one) keeps none.
    if ([IO.File]::Exists($plan.resultFile)) {
      [IO.File]::Replace($temporary, $plan.resultFile, [NullString]::Value)
    } else {
      [IO.File]::Move($temporary, $plan.resultFile)
    }
  } finally {
    if (Test-Path -LiteralPath $temporary) { Remove-Item -LiteralPath $temporary -Force }
  }
}

# The installer does not start the program in silent mode.
function Start-Program {
  Start-Process -FilePath $plan.appExe -WorkingDirectory $plan.installDir -WindowStyle Hidden
}

function Test-UsablePath([object]$Value) {
  if ($null -eq $Value) { return $false }
  $text = [string]$Value
  if ($text.Length -eq 0 -or $text.Contains('"') -or $text.Contains("`n") -or $text.Contains("`r")) {
    return $false
  }
  # The .NET Framework refuses some characters outright; such a path is not usable either.
  try { return [IO.Path]::IsPathRooted($text) } catch { return $false }
}

try {
  # 1. The plan.
  $plan = [IO.File]::ReadAllText($PlanPath, $utf8) | ConvertFrom-Json

  # 2. Paths are rooted and hold no double quote or line break; they are only ever used as data,
  # never put into command text.
  foreach ($key in 'installer', 'installDir', 'appExe', 'readyFile', 'logFile', 'resultFile') {
    $property = $plan.PSObject.Properties[$key]
    if ($null -eq $property -or -not (Test-UsablePath $property.Value)) {
      throw "Invalid update path: $key"
    }
  }

  # 3.
  if (-not (Test-Path -LiteralPath $plan.installer -PathType Leaf)) { throw 'Installer not found' }
  if (-not (Test-Path -LiteralPath $plan.appExe -PathType Leaf)) { throw 'Application not found' }

  # 4. Hold on to the program before saying ready: the handle keeps naming that process, so a
  # reused process id is never waited on.
  $program = Get-Process -Id ([int]$plan.parentPid)
  $null = $program.Handle

  # 5.
  [IO.File]::WriteAllText($plan.readyFile, 'ready', $utf8)

  # 6.
  if (-not $program.WaitForExit(120000)) {
    throw 'The application did not exit within 120 seconds; installation was not started'
  }
  $programExited = $true

  # 7. The installer again, so that a cache changed meanwhile is never run.
  if ((Get-Item -LiteralPath $plan.installer).Length -ne [long]$plan.bytes) {
    throw 'Installer size verification failed'
  }
  $sha256 = [Security.Cryptography.SHA256]::Create()
  $stream = [IO.File]::OpenRead($plan.installer)
  try {
    $digest = [BitConverter]::ToString($sha256.ComputeHash($stream)).Replace('-', '')
  } finally {
    $stream.Dispose()
    $sha256.Dispose()
  }
  if (-not [string]::Equals($digest, [string]$plan.sha256, [StringComparison]::OrdinalIgnoreCase)) {
    throw 'Installer SHA-256 verification failed'
  }

  # 8. The folder and the log path follow "/DIR=" and "/LOG=" directly, in double quotes.
  $switches = @('/SP-', '/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART',
    ('/DIR="' + $plan.installDir + '"'), ('/LOG="' + $plan.logFile + '"'))
  $installer = Start-Process -FilePath $plan.installer -ArgumentList $switches -WindowStyle Hidden -Wait -PassThru
  if ($installer.ExitCode -ne 0) { throw ('Installer exited with code ' + $installer.ExitCode) }

  # 9.
  Write-UpdateResult $true 'Update installed successfully'

  # 10.
  Start-Program
  exit 0
} catch {
  $message = $_.Exception.Message
  if ($null -ne $plan) {
    try { Write-UpdateResult $false $message } catch { }
    if ($programExited -and (Test-Path -LiteralPath $plan.appExe -PathType Leaf)) {
      try { Start-Program } catch { }
    }
  }
  exit 1
}
